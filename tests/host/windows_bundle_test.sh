#!/bin/sh
# The Windows bundle as a host developer gets it: tools/package-windows.sh writes the zip;
# its checksums hold; the DLL is stripped and has its version resource; a small host built
# with MinGW from the bundle alone, once with each import library, runs under Wine with the
# play library double.
#
#   windows_bundle_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
src=$1
build=$2
work=$3
fail() { echo "windows_bundle_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
zipfile=$("$src/tools/package-windows.sh" --no-build "$work/out" "$build")
[ "$(ls "$work/out")" = "$(basename "$zipfile")" ] || fail "OUTDIR holds more than the zip"
(cd "$work" && unzip -q "$zipfile")
bundle=$(ls -d "$work"/playplugin-*-win64)
(cd "$bundle" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
for f in bin/playplugin.dll include/playplugin.h lib/playplugin.dll.a lib/playplugin.lib \
         lib/playplugin.def README.txt SHA256SUMS; do
  [ -f "$bundle/$f" ] || fail "$f is not in the bundle"
done
objdump=x86_64-w64-mingw32-objdump
! $objdump -h "$bundle/bin/playplugin.dll" | grep -q '\.debug' || fail "playplugin.dll is not stripped"
$objdump -h "$bundle/bin/playplugin.dll" | grep -q '\.rsrc' || fail "playplugin.dll has no resources"
version=$(sed -n 's/^#define PLAYPLUGIN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' \
  "$bundle/include/playplugin.h" | paste -sd.)
# The version resource's strings are UTF-16: look for the version with NULs between.
utf16=$(printf '%s' "$version" | sed 's/./&\\x00/g')
LC_ALL=C grep -qaP "F\x00i\x00l\x00e\x00V\x00e\x00r\x00s\x00i\x00o\x00n\x00\x00\x00(\x00\x00)?$utf16" \
  "$bundle/bin/playplugin.dll" || fail "no FileVersion $version in the version resource"
exports=$($objdump -p "$bundle/bin/playplugin.dll" | grep -cE '^\s+\[ *[0-9]+\] Play_')
[ "$exports" -eq 68 ] || fail "playplugin.dll exports $exports Play_ names, not 68"

cc=x86_64-w64-mingw32-gcc
for implib in playplugin.dll.a playplugin.lib; do
  run=$work/run_$implib
  mkdir -p "$run"
  $cc -std=c99 -Wall -Wextra -Werror -I"$bundle/include" -o "$run/host.exe" \
    "$src/tests/host/win_host.c" "$bundle/lib/$implib"
  cp "$bundle/bin/playplugin.dll" "$run/"
  echo "--- host linked with $implib"
  (cd "$run" && "$src/tools/wine-run.sh" --dll-path "$build/double" "$build/wineprefix" "$run/host.exe") ||
    fail "the host linked with $implib failed"
done
echo "windows_bundle_test: all passed"
