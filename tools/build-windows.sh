#!/bin/sh
# Cross-builds playplugin.dll, the playsdk.dll double and the test programs for Windows x64
# (clang + mingw-w64, cmake/mingw-w64-x86_64.cmake), then runs the suite under Wine in a fresh
# Wine prefix. Needs the packages of tools/setup.sh.
#
#   tools/build-windows.sh [--no-test] [BUILD_DIR]   (BUILD_DIR: build-win)
#
# --no-test configures and builds only (the prefix is still renewed: ctest in BUILD_DIR then
# makes it afresh on first use).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
run_tests=1
if [ "${1:-}" = "--no-test" ]; then
  run_tests=0
  shift
fi
build=${1:-build-win}

missing=""
for tool in cmake ninja clang++ ld.lld x86_64-w64-mingw32-objdump wine wineboot wineserver flock; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -d /usr/lib/gcc/x86_64-w64-mingw32/12-posix ] || missing="$missing g++-mingw-w64-x86-64-posix"
[ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing googletest"
if [ -n "$missing" ]; then
  echo "build-windows: missing:$missing (run tools/setup.sh)" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -G Ninja -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPLAYPLUGIN_WERROR=ON
ninja -C "$build" -j "$jobs"

if [ "$run_tests" -eq 1 ]; then
  exec "$root/tools/wine-test.sh" "$build"
fi
build=$(cd "$build" && pwd)
WINEPREFIX=$build/wineprefix wineserver -k 2>/dev/null || true
rm -rf "$build/wineprefix" "$build/wineprefix.lock"
