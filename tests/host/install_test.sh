#!/bin/sh
# Installs the build into a temporary prefix and builds the small C host against it, once
# through pkg-config and once through the CMake package; checks how the plug-in finds its
# play library; packs the Debian package and builds the host against its contents.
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
         bin/playhost include/playplugin.h include/playplugin_draw.h include/playplugin/playsdk.h \
         lib/pkgconfig/playplugin.pc lib/cmake/playplugin/playpluginConfig.cmake \
         lib/cmake/playplugin/playpluginConfigVersion.cmake lib/cmake/playplugin/playpluginTargets.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
readelf -d "$lib/libplayplugin.so.1" | grep -q 'SONAME.*\[libplayplugin\.so\.1\]' || fail "plug-in soname"
readelf -d "$lib/libplaysdk.so.1" | grep -q 'SONAME.*\[libplaysdk\.so\.1\]' || fail "engine soname"
readelf -d "$lib/libplayplugin.so.1" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "plug-in RUNPATH is not \$ORIGIN"

step "a clip"
clip=$work/clip.mp4
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=6 \
  -pix_fmt yuv420p -c:v libx264 -g 12 "$clip"

step "the host through pkg-config"
flags=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs playplugin)
# The host's own rpath names the plug-in's folder; the plug-in finds the engine beside it.
$cc -std=c11 -Wall -Wextra -Werror -o "$work/host_pc" "$src/tests/host/host.c" $flags \
  -Wl,-rpath,"$lib" -pthread
env -u LD_LIBRARY_PATH "$work/host_pc" "$clip" "$work/snaps/pc_"

step "the host through find_package(playplugin)"
cmake -S "$src/tests/host/cmake_host" -B "$work/cmake_host" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >"$work/cmake_host.log"
cmake --build "$work/cmake_host" >>"$work/cmake_host.log"
env -u LD_LIBRARY_PATH "$work/cmake_host/host" "$clip" "$work/snaps/cmake_"
env -u LD_LIBRARY_PATH "$work/cmake_host/engine_host"

step "which play library the plug-in loads"
$cc -std=c11 -o "$work/which_dl" "$src/tests/host/which_lib.c" -I"$prefix/include" -ldl
$cc -std=c11 -DWHICH_LIB_LINKED -o "$work/which_linked" "$src/tests/host/which_lib.c" \
  -I"$prefix/include" -L"$lib" -lplayplugin -Wl,-rpath,"$lib" -ldl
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
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -c "$deb" >"$work/deb.list"
for f in ./usr/lib/libplayplugin.so.1 ./usr/lib/libplaysdk.so.1 ./usr/bin/playhost \
         ./usr/include/playplugin.h ./usr/lib/pkgconfig/playplugin.pc \
         ./usr/lib/cmake/playplugin/playpluginConfig.cmake; do
  grep -q " $f" "$work/deb.list" || fail "$f is not in the package"
done
! grep -q "$work" "$work/deb.list" || fail "the package holds build paths"
# Every dependency dpkg-shlibdeps found is a package this system has.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[ -n "$depends" ] || fail "the package has no dependencies"
for d in $(echo "$depends" | tr ',' '\n' | sed -E 's/\(.*\)//; s/\|.*//; s/ //g'); do
  dpkg-query -W -f='${Status}' "$d" 2>/dev/null | grep -q "ok installed" || fail "dependency $d is not installed"
done
root=$work/root
dpkg-deb -x "$deb" "$root"
grep -q '^prefix=/usr$' "$root/usr/lib/pkgconfig/playplugin.pc" || fail "the packaged playplugin.pc does not name /usr"
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig pkg-config --cflags --libs playplugin)
$cc -std=c11 -Wall -Wextra -Werror -o "$work/host_deb" "$src/tests/host/host.c" $flags \
  -Wl,-rpath,"$root/usr/lib" -pthread
env -u LD_LIBRARY_PATH "$work/host_deb" "$clip" "$work/snaps/deb_"
echo "install_test: all passed"
