#!/bin/sh
# The Windows bundle as a host developer gets it: tools/package-windows.sh writes the zip;
# its checksums hold; the DLL is stripped, has its version resource and names the PDB beside
# it, whose signature it carries; the exports sit at the ordinals the .def pins; a small host
# built with MinGW from the bundle alone, once with each import library, runs under Wine with
# the play library double, and without a playsdk.dll does not start.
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
for f in bin/playplugin.dll bin/playplugin.pdb include/playplugin.h lib/playplugin.dll.a lib/playplugin.lib \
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

# Every export has its ordinal in the .def, and the DLL has each name at that ordinal.
pinned=$(grep -E '^ +Play_[A-Za-z_]+ @[0-9]+$' "$bundle/lib/playplugin.def" |
  awk '{ sub("@", "", $2); print $2, $1 }' | LC_ALL=C sort)
[ "$(echo "$pinned" | wc -l)" -eq 68 ] || fail "the .def does not pin an ordinal for each of the 68 exports"
built=$($objdump -p "$bundle/bin/playplugin.dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' |
  sed -nE 's/^\s+\[ *([0-9]+)\] (Play_[A-Za-z_]+)$/\1 \2/p' | LC_ALL=C sort)
[ "$pinned" = "$built" ] || fail "the DLL's ordinals are not the .def's"

# The PDB: an MSF 7.0 file carrying the signature of the DLL's CodeView record, which names it.
record=$($objdump -p "$bundle/bin/playplugin.dll" | grep 'format RSDS') || fail "the DLL names no PDB"
echo "$record" | grep -q 'pdb playplugin\.pdb)$' || fail "the DLL names another PDB: $record"
head -c 28 "$bundle/bin/playplugin.pdb" | grep -q 'Microsoft C/C++ MSF 7.00' || fail "playplugin.pdb is no PDB"
guid=$(echo "$record" | sed -E 's/.*signature ([0-9a-f]{32}) .*/\1/')
# objdump shows the GUID's first three fields big-endian; the PDB holds them little-endian.
raw=$(echo "$guid" | sed -E 's/^(..)(..)(..)(..)(..)(..)(..)(..)/\4\3\2\1\6\5\8\7/; s/../\\x&/g')
LC_ALL=C grep -qaP "$raw" "$bundle/bin/playplugin.pdb" || fail "playplugin.pdb is not the DLL's (signature $guid)"

cc=x86_64-w64-mingw32-gcc
for implib in playplugin.dll.a playplugin.lib; do
  run=$work/run_$implib
  mkdir -p "$run"
  $cc -std=c99 -Wall -Wextra -Werror -I"$bundle/include" -o "$run/host.exe" \
    "$src/tests/host/win_host.c" "$bundle/lib/$implib" -lversion
  cp "$bundle/bin/playplugin.dll" "$run/"
  echo "--- host linked with $implib"
  (cd "$run" && "$src/tools/wine-run.sh" --dll-path "$build/double" "$build/wineprefix" "$run/host.exe") ||
    fail "the host linked with $implib failed"
done
# playsdk.dll is imported when playplugin.dll loads: a host without it does not start
# (STATUS_DLL_NOT_FOUND, 0xC0000135; under Wine the exit status is its low byte).
run=$work/run_playplugin.dll.a
status=0
(cd "$run" && PLAYPLUGIN_DLL_PATH= "$src/tools/wine-run.sh" "$build/wineprefix" "$run/host.exe") >/dev/null 2>&1 ||
  status=$?
[ "$status" -eq 53 ] || fail "without playsdk.dll the host ended with $status, not 53 (not found)"
echo "windows_bundle_test: all passed"
