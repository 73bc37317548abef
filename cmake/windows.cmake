# Windows-only parts of the build, included by the top-level CMakeLists.txt when WIN32.

# Executables and DLLs side by side, so that the Windows loader finds playplugin.dll and
# playsdk.dll next to each test program without any search path.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# No "lib" prefix on DLLs: the modules are playplugin.dll and playsdk.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")

if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  # One Wine prefix per build folder; tools/wine-run.sh makes it on first use. The play
  # library double's folder is the default DLL path, as LD_LIBRARY_PATH finds it on Linux;
  # a test picks another playsdk.dll with PLAYPLUGIN_DLL_PATH in its environment.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_CROSSCOMPILING_EMULATOR};--dll-path;${CMAKE_BINARY_DIR}/double;${CMAKE_BINARY_DIR}/wineprefix")
endif()

# GoogleTest built from Debian's source tree for the target, so the same test sources build
# here. Its own warnings are not ours: none of the project's options reach it.
set(PLAYPLUGIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT TARGET gtest)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${PLAYPLUGIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "-w")
  endforeach()
  # find_package(GTest) in the project's CMake files finds these targets.
  list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows-modules)
endif()
