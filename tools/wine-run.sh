#!/bin/sh
# Runs one Windows program under Wine, headless and quiet, in the Wine prefix PREFIX, which is
# made on first use (several programs may start at once: the first makes it, the rest wait).
# The exit status is the program's. The toolchain file makes this ctest's emulator.
#
#   tools/wine-run.sh [--dll-path DIRS] PREFIX PROGRAM.exe [ARGUMENTS...]
#
# DLL search: after the program's own folder, the folders of PLAYPLUGIN_DLL_PATH if it is set,
# else those of --dll-path (colon-separated Linux paths; the role LD_LIBRARY_PATH has on
# Linux: it picks which playsdk.dll the plug-in loads).
set -eu
default_path=""
if [ "${1:-}" = "--dll-path" ]; then
  default_path=$2
  shift 2
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--dll-path DIRS] PREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift

# Linux folders as Windows paths on drive Z:, which a new prefix maps to /.
dll_path=${PLAYPLUGIN_DLL_PATH-$default_path}
winepath=""
old_ifs=$IFS
IFS=:
for dir in $dll_path; do
  [ -n "$dir" ] || continue
  winepath="$winepath${winepath:+;}Z:$(printf '%s' "$dir" | tr / '\\')"
done
IFS=$old_ifs

WINEPREFIX=$prefix
WINEDEBUG=${WINEDEBUG:--all}  # set WINEDEBUG to look into a failure
WINEPATH=$winepath
# No Mono or Gecko installers and no menu entries in the user's home: the prefix is for
# console test programs only.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEPATH WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

# The 64-bit loader itself when it is there: Debian's wine script warns on every start
# that the 32-bit half is missing, which these programs never need.
if [ -z "${WINE:-}" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; else WINE=wine; fi
fi

# A Wine session (its server and service processes) takes seconds to come up, and much
# longer when many programs start it at once, as ctest -j does. So the first program makes
# the prefix and brings the session up alone, with a server that stays for 20 s after its
# last program, and the rest find it running.
mkdir -p "$(dirname "$prefix")"
# The lock's descriptor is closed for every command: the server and the service processes
# outlive the command that started them and would hold the lock for as long as they run.
# Bounded waits: a Wine that hangs fails the run with a message instead of stalling CI.
(
  if ! flock -w 180 9; then
    echo "wine-run: the prefix lock $prefix.lock was not released within 180 s" >&2
    exit 1
  fi
  if [ ! -f "$prefix/.ready" ]; then
    # The lingering server first: the one wineboot would start by itself exits at once.
    mkdir -p "$prefix"
    wineserver -p20 >/dev/null 2>&1 9>&- || true
    if ! timeout 180 wineboot -i >"$prefix.boot.log" 2>&1 9>&-; then
      echo "wine-run: making the Wine prefix failed:" >&2
      cat "$prefix.boot.log" >&2
      exit 1
    fi
    touch "$prefix/.ready"
  fi
  # Fails (quickly) when this prefix's server runs already.
  if wineserver -p20 >/dev/null 2>&1 9>&-; then
    timeout 120 "$WINE" cmd /c exit 0 >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec "$WINE" "$@"
