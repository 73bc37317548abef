# playplugin.dll: exactly the 68 names of exports.list, exported undecorated through a
# module-definition file; playsdk.dll imported by ordinal only; libgcc, libstdc++ and
# winpthread linked in (cmake/mingw-w64-x86_64.cmake), so the DLL needs only system DLLs and
# playsdk.dll.

# The module-definition file, made from the same list as the ELF version script. Written
# only when its text changes, so that a new configure does not relink.
file(STRINGS ${PLAYPLUGIN_EXPORT_LIST} names)
set(text "LIBRARY playplugin.dll\nEXPORTS\n")
foreach(name ${names})
  string(APPEND text "    ${name}\n")
endforeach()
set(def ${CMAKE_CURRENT_BINARY_DIR}/playplugin.def)
file(WRITE ${def}.new "${text}")
configure_file(${def}.new ${def} COPYONLY)
target_sources(playplugin PRIVATE ${def})

# The import library of playsdk.dll: every operation at its ordinal, by ordinal only.
set(playsdk_import_def ${PROJECT_SOURCE_DIR}/platform/playsdk_import.def)
set(playsdk_import_lib ${CMAKE_CURRENT_BINARY_DIR}/libplaysdk_ordinals.a)
add_custom_command(OUTPUT ${playsdk_import_lib}
  COMMAND ${PLAYPLUGIN_DLLTOOL} -m i386:x86-64 -D playsdk.dll -d ${playsdk_import_def}
          -l ${playsdk_import_lib}
  DEPENDS ${playsdk_import_def}
  COMMENT "Import library of playsdk.dll (by ordinal)")
add_custom_target(playsdk_ordinals DEPENDS ${playsdk_import_lib})
add_dependencies(playplugin playsdk_ordinals)
target_link_libraries(playplugin PRIVATE ${playsdk_import_lib})

# Next to the test programs (cmake/windows.cmake), where the Windows loader looks first.
set_target_properties(playplugin PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The version resource, from the project's version (the host header's).
enable_language(RC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/playplugin.rc.in ${CMAKE_CURRENT_BINARY_DIR}/playplugin.rc @ONLY)
target_sources(playplugin PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/playplugin.rc)
