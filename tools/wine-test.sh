#!/bin/sh
# Runs the cross-built Windows test suite of BUILD_DIR under Wine in a fresh Wine prefix
# (BUILD_DIR/wineprefix, made anew), headless. Extra arguments go to ctest.
#
#   tools/wine-test.sh [BUILD_DIR] [CTEST_ARGUMENTS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-win}
[ $# -gt 0 ] && shift
build=$(cd "$build" && pwd)
prefix=$build/wineprefix

for tool in wine wineboot wineserver ctest flock; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool not found (run tools/setup.sh)" >&2; exit 1; }
done

# A server of an earlier run must be gone before its prefix is.
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
rm -rf "$prefix" "$prefix.lock"
start=$(date +%s%N)
# The test programs' wrapper would make it on first use; make it here to time it alone.
"$here/wine-run.sh" "$prefix" cmd /c exit 0
end=$(date +%s%N)
echo "wine prefix made in $(( (end - start) / 1000000 )) ms: $prefix"

cd "$build"
status=0
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-4}" "$@" || status=$?
# The prefix's wine server would otherwise linger for a few seconds after the last program.
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
exit $status
