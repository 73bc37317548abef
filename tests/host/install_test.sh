#!/bin/sh
# Installs the build into a temporary prefix and builds the small C host against it, once
# through pkg-config and once through the CMake package; checks how the plug-in finds its
# play library; packs the Debian packages (libraries, -dev, tools, their debug symbols), checks
# what each holds and asks of others, and builds the host against the libraries and -dev
# package alone.
#
#   install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR DOUBLE_DIR
set -eu
src=$1
build=$2
work=$3
double=$4
cc=${CC:-cc}

rm -rf "$work"
mkdir -p "$work/snaps"
prefix=$work/prefix
step() { echo "--- $*"; }
fail() { echo "install_test: $*" >&2; exit 1; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
lib=$prefix/lib
for f in lib/libplayplugin.so.1 lib/libplayplugin.so lib/libplaysdk.so.1 lib/libplaysdk.so \
         bin/playhost include/playplugin/playplugin.h include/playplugin/playplugin_draw.h \
         include/playplugin/playsdk.h \
         lib/pkgconfig/playplugin.pc lib/cmake/playplugin/playpluginConfig.cmake \
         lib/cmake/playplugin/playpluginConfigVersion.cmake lib/cmake/playplugin/playpluginTargets.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ ! -e "$prefix/include/playplugin.h" ] || fail "playplugin.h is outside include/playplugin/"
readelf -d "$lib/libplayplugin.so.1" | grep -q 'SONAME.*\[libplayplugin\.so\.1\]' || fail "plug-in soname"
readelf -d "$lib/libplaysdk.so.1" | grep -q 'SONAME.*\[libplaysdk\.so\.1\]' || fail "engine soname"
readelf -d "$lib/libplayplugin.so.1" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "plug-in RUNPATH is not \$ORIGIN"

step "a clip"
clip=$work/clip.mp4
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=6 \
  -pix_fmt yuv420p -c:v libx264 -g 12 "$clip"

step "the host through pkg-config"
flags=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs playplugin)
libdir=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --variable=libdir playplugin)
# The host's own rpath names the plug-in's folder, the pc file's libdir (as the README says);
# the plug-in finds the engine beside it. Without it the loader does not find the plug-in.
$cc -std=c11 -Wall -Wextra -Werror -o "$work/host_pc" "$src/tests/host/host.c" $flags \
  -Wl,-rpath,"$libdir" -pthread
env -u LD_LIBRARY_PATH "$work/host_pc" "$clip" "$work/snaps/pc_"
$cc -std=c11 -o "$work/host_no_rpath" "$src/tests/host/host.c" $flags -pthread
status=0
env -u LD_LIBRARY_PATH "$work/host_no_rpath" "$clip" "$work/snaps/none_" 2>"$work/no_rpath.err" || status=$?
[ "$status" -eq 127 ] && grep -q 'libplayplugin\.so\.1' "$work/no_rpath.err" ||
  fail "a host without the rpath ended with $status: $(cat "$work/no_rpath.err")"

step "the host through find_package(playplugin)"
cmake -S "$src/tests/host/cmake_host" -B "$work/cmake_host" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >"$work/cmake_host.log"
cmake --build "$work/cmake_host" >>"$work/cmake_host.log"
env -u LD_LIBRARY_PATH "$work/cmake_host/host" "$clip" "$work/snaps/cmake_"
env -u LD_LIBRARY_PATH "$work/cmake_host/engine_host"

step "which play library the plug-in loads"
# which_lib.c includes <playplugin/playplugin.h>, host.c <playplugin.h>: the pc file has both.
cflags=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags playplugin)
$cc -std=c11 -o "$work/which_dl" "$src/tests/host/which_lib.c" $cflags -ldl
$cc -std=c11 -DWHICH_LIB_LINKED -o "$work/which_linked" "$src/tests/host/which_lib.c" \
  $cflags -L"$lib" -lplayplugin -Wl,-rpath,"$lib" -ldl
expect() {  # WHAT EXPECTED-PATH COMMAND...
  what=$1 want=$2
  shift 2
  got=$("$@")
  [ "$(readlink -f "$got")" = "$(readlink -f "$want")" ] || fail "$what: loaded $got, not $want"
  echo "$what: $got"
}
# dlopen by path, no LD_LIBRARY_PATH: the engine beside the plug-in ($ORIGIN).
expect "dlopen" "$lib/libplaysdk.so" env -u LD_LIBRARY_PATH "$work/which_dl" "$lib/libplayplugin.so.1"
# linked, found through the host's rpath: the same.
expect "host rpath" "$lib/libplaysdk.so" env -u LD_LIBRARY_PATH "$work/which_linked"
# LD_LIBRARY_PATH still selects the implementation, before the one beside the plug-in.
expect "LD_LIBRARY_PATH" "$double/libplaysdk.so" env LD_LIBRARY_PATH="$double" "$work/which_linked"
# Without the development link only the versioned name is there.
mkdir -p "$work/runtime"
cp -P "$lib"/libplayplugin.so.1* "$lib"/libplaysdk.so.1* "$work/runtime/"
expect "versioned only" "$work/runtime/libplaysdk.so.1" env -u LD_LIBRARY_PATH "$work/which_dl" "$work/runtime/libplayplugin.so.1"

step "the installed playhost"
env -u LD_LIBRARY_PATH "$prefix/bin/playhost" --quiet --frames 10 play "$clip"

step "cpack -G DEB"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^#define PLAYPLUGIN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' \
  "$src/include/playplugin.h" | paste -sd.)
major=${version%%.*}
runtime=libplayplugin$major
packages="$runtime libplayplugin-dev playplugin-tools $runtime-dbgsym playplugin-tools-dbgsym"
made=$(for f in "$work"/deb/*.deb "$work"/deb/*.ddeb; do dpkg-deb -f "$f" Package; done | sort | paste -sd' ')
[ "$made" = "$(echo $packages | tr ' ' '\n' | sort | paste -sd' ')" ] || fail "packages made: $made"
deb() { ls "$work"/deb/"$1"_*.*deb; }
# WHAT PACKAGE FILE...: each file is in that package
holds() {
  what=$1 pkg=$2
  shift 2
  dpkg-deb -c "$(deb "$pkg")" | awk '{ print $6 }' >"$work/$pkg.list"
  for f in "$@"; do grep -qx "./usr/$f" "$work/$pkg.list" || fail "$what: $f is not in $pkg"; done
  ! grep -q "$work" "$work/$pkg.list" || fail "$pkg holds build paths"
}
holds libraries "$runtime" lib/libplayplugin.so.1 lib/libplayplugin.so.1.0.0 lib/libplaysdk.so.1 \
  lib/libplaysdk.so.1.0.0 share/doc/$runtime/copyright
holds development libplayplugin-dev lib/libplayplugin.so lib/libplaysdk.so \
  include/playplugin/playplugin.h include/playplugin/playplugin_draw.h include/playplugin/playsdk.h \
  lib/pkgconfig/playplugin.pc lib/cmake/playplugin/playpluginConfig.cmake \
  share/doc/libplayplugin-dev/copyright
holds tools playplugin-tools bin/playhost share/doc/playplugin-tools/copyright
# Nothing twice: the libraries' package holds no development file, -dev no library.
! grep -qE '\.so$|include/' "$work/$runtime.list" || fail "$runtime holds development files"
! grep -qE '\.so\.' "$work/libplayplugin-dev.list" || fail "libplayplugin-dev holds libraries"
for pkg in $runtime libplayplugin-dev playplugin-tools; do
  dpkg-deb --fsys-tarfile "$(deb "$pkg")" | tar -xO "./usr/share/doc/$pkg/copyright" |
    grep -q '^Files: \*' || fail "$pkg: no machine-readable copyright file"
done

# What the packages ask of others: the libraries, what dpkg-shlibdeps found (all packages of
# this system); -dev and the tools, the libraries of their own version; and a host linked with
# the libraries asks for this version or a later one (shlibs), not for exactly this one.
depends=$(dpkg-deb -f "$(deb "$runtime")" Depends)
echo "$runtime Depends: $depends"
[ -n "$depends" ] || fail "$runtime has no dependencies"
for d in $(echo "$depends" | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/ //g'); do
  dpkg-query -W -f='${Status}' "$d" 2>/dev/null | grep -q "ok installed" || fail "dependency $d is not installed"
done
for pkg in libplayplugin-dev playplugin-tools; do
  dpkg-deb -f "$(deb "$pkg")" Depends | grep -q "$runtime (= $version)" || fail "$pkg does not depend on $runtime (= $version)"
done
shlibs=$(dpkg-deb -I "$(deb "$runtime")" shlibs)
echo "shlibs: $shlibs"
for name in libplayplugin libplaysdk; do
  echo "$shlibs" | grep -qx "$name $major $runtime (>= $version)" || fail "shlibs of $name: $shlibs"
done

# Debug symbols apart: the packaged binaries are stripped, and each one's build id names a
# file of its -dbgsym package with the debug information.
root=$work/root
for pkg in $runtime playplugin-tools; do
  dpkg-deb -x "$(deb "$pkg")" "$root"
  dpkg-deb -x "$(deb "$pkg-dbgsym")" "$work/dbgsym"
done
for f in lib/libplayplugin.so.1.0.0 lib/libplaysdk.so.1.0.0 bin/playhost; do
  ! readelf -S "$root/usr/$f" | grep -q '\.debug_info' || fail "$f is not stripped"
  id=$(readelf -n "$root/usr/$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -n "$id" ] || fail "$f has no build id"
  debug=$work/dbgsym/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
  readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' || fail "no debug information for $f"
done

step "the host against the libraries and -dev packages alone"
dpkg-deb -x "$(deb libplayplugin-dev)" "$root"
grep -q '^prefix=/usr$' "$root/usr/lib/pkgconfig/playplugin.pc" || fail "the packaged playplugin.pc does not name /usr"
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig pkg-config --cflags --libs playplugin)
$cc -std=c11 -Wall -Wextra -Werror -o "$work/host_deb" "$src/tests/host/host.c" $flags \
  -Wl,-rpath,"$root/usr/lib" -pthread
env -u LD_LIBRARY_PATH "$work/host_deb" "$clip" "$work/snaps/deb_"
cmake -S "$src/tests/host/cmake_host" -B "$work/cmake_host_deb" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_C_COMPILER="$cc" >"$work/cmake_host_deb.log"
cmake --build "$work/cmake_host_deb" >>"$work/cmake_host_deb.log"
env -u LD_LIBRARY_PATH "$work/cmake_host_deb/host" "$clip" "$work/snaps/cmake_deb_"
echo "install_test: all passed"
