# cmake --install: the plug-in, the engine and playhost, the host headers (in
# include/playplugin/), playplugin.pc and the CMake package (find_package(playplugin) ->
# playplugin::plugin, playplugin::engine).
# cpack -G DEB: the same files under /usr in the packages a distribution makes of a library:
#   libplayplugin1         (component runtime)      the plug-in and the engine, versioned names
#   libplayplugin-dev      (component development)  headers, .so links, playplugin.pc, CMake package
#   playplugin-tools       (component tools)        playhost
# and a -dbgsym package of each one's debug information.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PLAYPLUGIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/playplugin)

set_target_properties(playplugin PROPERTIES EXPORT_NAME plugin)
# The headers have a folder of their own (#include <playplugin/playplugin.h>); the folder is
# on the include path of playplugin.pc and of both CMake targets too, so #include
# <playplugin.h> keeps working.
set(PLAYPLUGIN_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/playplugin)
target_include_directories(playplugin INTERFACE $<INSTALL_INTERFACE:${PLAYPLUGIN_HEADER_DIR}>)
# Runtime: the versioned file and the soname link; development: the bare .so link.
install(TARGETS playplugin EXPORT playpluginTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/playplugin.h include/playplugin_draw.h
  DESTINATION ${PLAYPLUGIN_HEADER_DIR} COMPONENT development)

if(TARGET playsdk_engine)
  set_target_properties(playsdk_engine PROPERTIES EXPORT_NAME engine)
  target_include_directories(playsdk_engine INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS playsdk_engine EXPORT playpluginTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
  install(FILES engine/playsdk.h DESTINATION ${PLAYPLUGIN_HEADER_DIR} COMPONENT development)
endif()
if(TARGET playhost)
  # playhost loads libplayplugin.so by name: from the installed library folder.
  file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  # The same in the build tree, where the folder does not exist: a build RPATH padded to the
  # install one's length would be empty entries, which the loader reads as the current folder.
  set_target_properties(playhost PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}"
    BUILD_WITH_INSTALL_RPATH ON)
  target_link_options(playhost PRIVATE -Wl,--enable-new-dtags)
  install(TARGETS playhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

install(EXPORT playpluginTargets NAMESPACE playplugin:: DESTINATION ${PLAYPLUGIN_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/playpluginConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/playpluginConfig.cmake
  INSTALL_DESTINATION ${PLAYPLUGIN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/playpluginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/playpluginConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/playpluginConfigVersion.cmake
  DESTINATION ${PLAYPLUGIN_CMAKE_DIR} COMPONENT development)

# playplugin.pc names the prefix being installed to (cmake --install --prefix, or cpack's
# /usr), so it is written when the install runs.
set(_pc ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc)
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  file(WRITE \"${_pc}\" \"prefix=\${_prefix}
libdir=\\\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\\\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: playplugin
Description: Video-playback plug-in of the Play_ interface, with its FFmpeg play engine
Version: ${PROJECT_VERSION}
Cflags: -I\\\${includedir} -I\\\${includedir}/playplugin
Libs: -L\\\${libdir} -lplayplugin
\")" COMPONENT development)
install(FILES ${_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Each package's copyright file, where Debian keeps it.
set(_lib_package libplayplugin${PROJECT_VERSION_MAJOR})
foreach(pair "runtime;${_lib_package}" "development;libplayplugin-dev" "tools;playplugin-tools")
  list(GET pair 0 _component)
  list(GET pair 1 _package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component})
endforeach()

set(CPACK_PACKAGE_NAME playplugin)
set(CPACK_PACKAGE_VENDOR "playplugin developers")
set(CPACK_PACKAGE_CONTACT "playplugin developers <dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Video-playback plug-in of the Play_ interface, with its FFmpeg play engine and playhost")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_lib_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "video-playback plug-in of the Play_ interface (libraries)
 libplayplugin.so.1, the plug-in a host loads, and libplaysdk.so.1, the play engine on FFmpeg
 it plays through: files and pushed streams, pictures in X11 windows, sound, snapshots.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libplayplugin-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "video-playback plug-in of the Play_ interface (development files)
 The headers (<playplugin/playplugin.h>), the libraries' .so links, playplugin.pc and the CMake
 package (find_package(playplugin): playplugin::plugin, playplugin::engine).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME playplugin-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "video-playback plug-in of the Play_ interface (playhost)
 playhost, a host program on the plug-in's exports: plays files and streams in windows of its
 own or a given one, a wall of channels, with commands on standard input.")
# -dev and the tools need the libraries of their own version (Depends: libplayplugin1 (= V)).
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# Unstripped into cpack, which splits the debug information off into the -dbgsym packages.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The run-time dependencies from the binaries' own needs (dpkg-shlibdeps), and a shlibs file
# for the libraries that asks hosts for this version or a later one of the same soname.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
