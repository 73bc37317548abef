# Cross-build for 64-bit Windows: clang 14 targeting x86_64-w64-mingw32 over Debian's mingw-w64
# headers and import libraries and its gcc 12 "posix" runtime (libstdc++, libgcc, winpthread).
# clang rather than g++: only clang compiles __try/__except (with -fms-extensions), which the
# stream time query's guard needs. lld links: it takes the module-definition files directly and
# does not care about archive order between libstdc++ and winpthread.
#
#   cmake -G Ninja -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Tests run through Wine (tools/wine-run.sh), so ctest works in the build folder.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(PLAYPLUGIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(PLAYPLUGIN_MINGW_SYSROOT /usr/x86_64-w64-mingw32 CACHE PATH "mingw-w64 headers and import libraries")
set(PLAYPLUGIN_MINGW_GCC_DIR /usr/lib/gcc/x86_64-w64-mingw32/12-posix CACHE PATH
    "mingw gcc runtime folder (the posix-threads flavour: libstdc++ with std::thread)")

find_program(CMAKE_C_COMPILER NAMES clang-14 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${PLAYPLUGIN_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${PLAYPLUGIN_MINGW_TRIPLE})
set(CMAKE_SYSROOT ${PLAYPLUGIN_MINGW_SYSROOT})
find_program(PLAYPLUGIN_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
find_program(PLAYPLUGIN_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
# The plug-in's version resource.
find_program(CMAKE_RC_COMPILER NAMES x86_64-w64-mingw32-windres llvm-windres-14 llvm-windres REQUIRED)

# clang does not recognise "12-posix" as a gcc version folder, so it finds neither libstdc++'s
# headers nor the runtime libraries by itself: name them. -isystem keeps their warnings quiet.
set(_cxx_inc "${PLAYPLUGIN_MINGW_GCC_DIR}/include/c++")
set(CMAKE_C_FLAGS_INIT "-fms-extensions")
set(CMAKE_CXX_FLAGS_INIT
    "-fms-extensions -isystem ${_cxx_inc} -isystem ${_cxx_inc}/${PLAYPLUGIN_MINGW_TRIPLE} -isystem ${_cxx_inc}/backward")
# Everything but system DLLs (and playsdk.dll) linked in: libgcc, libstdc++ and winpthread,
# which libstdc++'s threads and libgcc's emulated TLS call (by file name: a -Bstatic/-Bdynamic
# pair here would undo a target's own -static).
set(_link "-fuse-ld=lld -L${PLAYPLUGIN_MINGW_GCC_DIR} -static-libgcc -static-libstdc++ -l:libpthread.a")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link}")

set(CMAKE_FIND_ROOT_PATH ${PLAYPLUGIN_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every test executable runs under Wine in a prefix of the build folder, made on first use.
get_filename_component(_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_root}/tools/wine-run.sh")
