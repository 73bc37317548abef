#!/bin/sh
# The Win32 example as an integrator builds it, from the Windows bundle alone (MinGW gcc and
# examples/ with PLAYPLUGIN_ROOT), run under Wine (a prefix of its own) on a private Xvfb with
# the play library double as playsdk.dll beside it: it plays a clip in its window, its Pause,
# Step and Snapshot buttons are clicked through XTest (xdotool) and do what they say, and
# Ctrl+C closes it cleanly.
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

prefix=$work/wineprefix
"$src/tools/wine-run.sh" "$prefix" cmd /c exit 0
# wine-run.sh brings the session up without a display; this run needs the X server's.
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

xvfb=
host=
cleanup() {
  [ -z "$host" ] || kill -KILL "$host" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || fail "Xvfb did not start"
  sleep 0.05
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
(cd "$run" && WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  exec "$wine" win32_host.exe --snap-dir 'Z:'"$(printf '%s' "$run" | tr / '\\')" clip.mp4 \
  >"$run/host.out" 2>&1) &
host=$!
wait_for() {  # PATTERN: a line of the host's output
  tries=0
  until grep -q "$1" "$run/host.out" 2>/dev/null; do
    kill -0 "$host" 2>/dev/null || fail "the host ended before it printed $1"
    tries=$((tries + 1))
    [ "$tries" -lt 1200 ] || fail "no $1 after a minute"
    sleep 0.05
  done
}
click() {  # CONTROL: at its centre, in screen coordinates (the X server's root)
  set -- $(sed -n "s/^control $1 screen at \([0-9]*\) \([0-9]*\) size \([0-9]*\) \([0-9]*\).*/\1 \2 \3 \4/p" "$run/host.out")
  [ $# -eq 4 ] || fail "no position for the control"
  xdotool mousemove $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1
}
wait_for '^ready'
click pause
wait_for '^pause frame '
click step
wait_for '^step frame '
click snapshot
wait_for '^snapshot code '
grep -q '^snapshot code 0 file ' "$run/host.out" || fail "the snapshot failed"
ls "$run"/win32_*.jpg >/dev/null 2>&1 || fail "no snapshot file in $run"

# SIGINT reaches the program as Ctrl+C; its console handler closes the window.
kill -INT "$host"
status=0
wait "$host" || status=$?
host=
cat "$run/host.out"
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+C"
grep -q '^bye' "$run/host.out" || fail "no bye"
echo "win32_examples_test: all passed"
