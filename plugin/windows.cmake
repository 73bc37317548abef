# playplugin.dll: exactly the 68 names of exports.list, exported undecorated at the ordinals
# pinned in playplugin.def; playsdk.dll imported by ordinal only; libgcc, libstdc++ and
# winpthread linked in (cmake/mingw-w64-x86_64.cmake), so the DLL needs only system DLLs and
# playsdk.dll.

# The module-definition file (playplugin.def) pins every export's ordinal; it must name exactly
# the exports of the list the ELF version script comes from, each at an ordinal of its own.
file(STRINGS ${PLAYPLUGIN_EXPORT_LIST} names)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/playplugin.def def_lines REGEX "^    Play_")
set(def_names "")
set(def_ordinals "")
foreach(line ${def_lines})
  if(NOT line MATCHES "^    (Play_[A-Za-z_]+) @([1-9][0-9]*)$")
    message(FATAL_ERROR "playplugin.def: '${line}' is not 'NAME @ORDINAL'")
  endif()
  list(APPEND def_names ${CMAKE_MATCH_1})
  list(APPEND def_ordinals ${CMAKE_MATCH_2})
endforeach()
list(SORT names)
list(SORT def_names)
set(unique_ordinals ${def_ordinals})
list(REMOVE_DUPLICATES unique_ordinals)
list(LENGTH def_ordinals ordinal_count)
list(LENGTH unique_ordinals unique_count)
if(NOT names STREQUAL def_names OR NOT ordinal_count EQUAL unique_count)
  message(FATAL_ERROR "plugin/playplugin.def must list the names of exports.list, each once, "
                      "each at an ordinal of its own")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/playplugin.def)
# The bundle takes it from the build folder, beside the DLL it was linked with.
set(def ${CMAKE_CURRENT_BINARY_DIR}/playplugin.def)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/playplugin.def ${def} COPYONLY)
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

# Debug information a Windows debugger reads: CodeView, written by lld into playplugin.pdb
# beside the DLL, which names it by file name only (no build path; a debugger looks beside the
# DLL and on its symbol path). The bundle ships the stripped DLL with its PDB.
target_compile_options(playplugin PRIVATE -gcodeview)
target_link_options(playplugin PRIVATE -Wl,--pdb=${CMAKE_BINARY_DIR}/bin/playplugin.pdb
  "-Wl,-Xlink=-pdbaltpath:%_PDB%")
