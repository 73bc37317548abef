#!/bin/sh
# Runs one Windows program under Wine, headless and quiet, in the Wine prefix PREFIX, which is
# made on first use (several programs may start at once: the first makes it, the rest wait).
# The exit status is the program's. The toolchain file makes this ctest's emulator.
#
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
# No Mono or Gecko installers: the prefix is for console test programs only.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      wineboot -i >/dev/null 2>&1
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
# The 64-bit loader itself when it is there: Debian's wine script warns on every start
# that the 32-bit half is missing, which these programs never need.
if [ -z "${WINE:-}" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; else WINE=wine; fi
fi
exec "$WINE" "$@"
