#!/bin/sh
# The Win32 example as an integrator builds it, from the Windows bundle alone (MinGW gcc and
# examples/ with PLAYPLUGIN_ROOT), run under Wine without a display (Wine's null graphics
# driver, in a Wine prefix of its own) with the play library double as playsdk.dll beside it:
# it opens a clip and plays it in its window, and Ctrl+C closes it cleanly.
#
#   win32_examples_test.sh SOURCE_DIR BUILD_DIR WORK_DIR PLAYSDK_DLL
set -eu
src=$1
build=$2
work=$3
playsdk=$4
fail() { echo "win32_examples_test: $*" >&2; [ -f "$work/run/host.out" ] && cat "$work/run/host.out" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/run"
zipfile=$("$src/tools/package-windows.sh" --no-build "$work/out" "$build")
(cd "$work" && unzip -q "$zipfile")
bundle=$(ls -d "$work"/playplugin-*-win64)

cmake -S "$src/examples" -B "$work/examples" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++ \
  -DPLAYPLUGIN_ROOT="$bundle" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/examples" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
! grep -qF "$src/include" "$work/examples/build.ninja" || fail "the example's build names $src/include"
echo "built win32_host.exe"

run=$work/run
cp "$work/examples/win32_host/win32_host.exe" "$bundle/bin/playplugin.dll" "$playsdk" "$run/"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 \
  -pix_fmt yuv420p -c:v libx264 "$run/clip.mp4"

# The prefix made, then told to use the null driver: windows without an X server.
prefix=$work/wineprefix
"$src/tools/wine-run.sh" "$prefix" cmd /c exit 0
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
WINEPREFIX=$prefix WINEDEBUG=-all "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

(cd "$run" && exec "$src/tools/wine-run.sh" "$prefix" win32_host.exe clip.mp4 >"$run/host.out" 2>&1) &
host=$!
tries=0
until grep -q '^ready' "$run/host.out" 2>/dev/null; do
  kill -0 "$host" 2>/dev/null || fail "the host ended before it was ready"
  tries=$((tries + 1))
  [ "$tries" -lt 1200 ] || { kill -KILL "$host"; fail "not ready after a minute"; }
  sleep 0.05
done
# SIGINT reaches the program as Ctrl+C, its console handler closes the window.
kill -INT "$host"
status=0
wait "$host" || status=$?
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
cat "$run/host.out"
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+C"
grep -q '^bye' "$run/host.out" || fail "no bye"
echo "win32_examples_test: all passed"
