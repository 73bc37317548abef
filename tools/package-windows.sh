#!/bin/sh
# Writes the Windows bundle, one zip, into OUTDIR: playplugin.dll (stripped, with its version
# resource) and its debug information (playplugin.pdb), playplugin.h, the import libraries for
# MinGW (playplugin.dll.a) and MSVC (playplugin.lib), the module-definition file with the
# exports' pinned ordinals, a README and SHA256SUMS.
#
#   tools/package-windows.sh [--no-build] OUTDIR [BUILD_DIR]   (BUILD_DIR: build-win)
#
# The DLL comes from BUILD_DIR, cross-built there first (cmake and ninja, the plug-in only)
# unless --no-build. Prints the zip's path.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build_it=1
if [ "${1:-}" = "--no-build" ]; then
  build_it=0
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--no-build] OUTDIR [BUILD_DIR]" >&2
  exit 2
fi
out=$1
build=${2:-build-win}

tool() {  # the first of the names found
  for t in "$@"; do
    if command -v "$t" >/dev/null 2>&1; then echo "$t"; return; fi
  done
  echo "package-windows: none of $* found (run tools/setup.sh)" >&2
  exit 1
}
strip=$(tool x86_64-w64-mingw32-strip llvm-strip-14 llvm-strip)
dlltool=$(tool llvm-dlltool-14 llvm-dlltool x86_64-w64-mingw32-dlltool)
zip=$(tool zip)

if [ "$build_it" -eq 1 ]; then
  [ -f "$build/build.ninja" ] ||
    cmake -G Ninja -S "$root" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPLAYPLUGIN_WERROR=ON >/dev/null
  ninja -C "$build" playplugin >/dev/null
fi
dll=$build/bin/playplugin.dll
pdb=$build/bin/playplugin.pdb
def=$build/plugin/playplugin.def
for f in "$dll" "$pdb" "$def"; do
  [ -f "$f" ] || { echo "package-windows: $f is missing (build $build first)" >&2; exit 1; }
done

version=$(sed -n 's/^#define PLAYPLUGIN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' \
  "$root/include/playplugin.h" | paste -sd.)
name=playplugin-$version-win64
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/.stage.$$
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/bin" "$dir/include" "$dir/lib"

# Stripping keeps the DLL's record of its PDB (name and signature), so debuggers match the two.
"$strip" --strip-all -o "$dir/bin/playplugin.dll" "$dll"
cp "$pdb" "$dir/bin/playplugin.pdb"
cp "$root/include/playplugin.h" "$dir/include/"
cp "$def" "$dir/lib/playplugin.def"
"$dlltool" -m i386:x86-64 -d "$def" -D playplugin.dll -l "$dir/lib/playplugin.dll.a"
# The same short import library serves link.exe; MSVC's name for it is .lib.
"$dlltool" -m i386:x86-64 -d "$def" -D playplugin.dll -l "$dir/lib/playplugin.lib"

cat >"$dir/README.txt" <<EOF
playplugin $version for Windows x64

  bin/playplugin.dll      the plug-in: the 68 Play_ functions (C linkage, x64 convention)
  bin/playplugin.pdb      its debug information (CodeView), for Visual Studio, WinDbg and
                          other Windows debuggers: keep it beside the DLL or on the symbol path
  include/playplugin.h    the header: every function, result, error code, callback thread
  lib/playplugin.dll.a    import library for MinGW (gcc, clang)
  lib/playplugin.lib      import library for MSVC
  lib/playplugin.def      the exports at their ordinals, for making other import libraries;
                          an export's ordinal never changes between versions

playplugin.dll needs playsdk.dll, the play library, which it imports by ordinal: put it
beside playplugin.dll (or on the DLL search path). It needs no other DLL than Windows' own.
The import is made when playplugin.dll loads: without playsdk.dll a host linked with an
import library does not start (the system reports playsdk.dll missing; the process ends with
status 0xC0000135, STATUS_DLL_NOT_FOUND), and LoadLibrary("playplugin.dll") fails with ERROR_MOD_NOT_FOUND (126).
The DLL's version is in its version resource (FileVersion, ProductVersion).

Build a host:
  MinGW:  x86_64-w64-mingw32-gcc host.c -Iinclude -Llib -l:playplugin.dll.a -o host.exe
  MSVC:   cl host.c /I include lib\\playplugin.lib
Or load bin/playplugin.dll with LoadLibrary and GetProcAddress, using the header's PFN_
types (define PLAYPLUGIN_NO_PROTOTYPES to leave out the prototypes).

SHA256SUMS holds the checksum of every file here (sha256sum -c SHA256SUMS).
EOF

(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
zipfile=$out/$name.zip
rm -f "$zipfile"
(cd "$stage" && TZ=UTC "$zip" -q -X -r "$zipfile" "$name")
echo "$zipfile"
