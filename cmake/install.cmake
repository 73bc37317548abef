# cmake --install: the plug-in, the engine and playhost, the host headers, playplugin.pc and
# the CMake package (find_package(playplugin) -> playplugin::plugin, playplugin::engine).
# cpack -G DEB: one package of the same files under /usr.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PLAYPLUGIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/playplugin)

set_target_properties(playplugin PROPERTIES EXPORT_NAME plugin)
install(TARGETS playplugin EXPORT playpluginTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/playplugin.h include/playplugin_draw.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET playsdk_engine)
  set_target_properties(playsdk_engine PROPERTIES EXPORT_NAME engine)
  install(TARGETS playsdk_engine EXPORT playpluginTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES engine/playsdk.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/playplugin)
endif()
if(TARGET playhost)
  # playhost loads libplayplugin.so by name: from the installed library folder.
  file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  # The same in the build tree, where the folder does not exist: a build RPATH padded to the
  # install one's length would be empty entries, which the loader reads as the current folder.
  set_target_properties(playhost PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}"
    BUILD_WITH_INSTALL_RPATH ON)
  target_link_options(playhost PRIVATE -Wl,--enable-new-dtags)
  install(TARGETS playhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT playpluginTargets NAMESPACE playplugin:: DESTINATION ${PLAYPLUGIN_CMAKE_DIR})
configure_package_config_file(cmake/playpluginConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/playpluginConfig.cmake
  INSTALL_DESTINATION ${PLAYPLUGIN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/playpluginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/playpluginConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/playpluginConfigVersion.cmake
  DESTINATION ${PLAYPLUGIN_CMAKE_DIR})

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
Cflags: -I\\\${includedir}
Libs: -L\\\${libdir} -lplayplugin
\")")
install(FILES ${_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME playplugin)
set(CPACK_PACKAGE_VENDOR "playplugin developers")
set(CPACK_PACKAGE_CONTACT "playplugin developers <dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Video-playback plug-in of the Play_ interface, with its FFmpeg play engine and playhost")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
# The run-time dependencies from the libraries' own needs (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
