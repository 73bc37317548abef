#!/bin/sh
# Installs the build into a prefix of its own and builds examples/ against it alone, as an
# integrator does: find_package and pkg-config through CMAKE_PREFIX_PATH, nothing of the
# source or build tree (checked in the generated build and the programs' run paths).
#
#   build_examples.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
src=$1
build=$2
work=$3
fail() { echo "build_examples: $*" >&2; exit 1; }

rm -rf "$work/prefix" "$work/examples"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

flags="-Wall -Wextra -Werror"
cmake -S "$src/examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
grep -E "not built|Found" "$work/configure.log" || true
cmake --build "$work/examples" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }

# Only the prefix: no include folder, library or run path of the project's own trees.
for tree in "$src/include" "$src/plugin" "$src/engine" "$build/plugin" "$build/engine"; do
  ! grep -qF "$tree" "$work/examples/build.ninja" || fail "the examples' build names $tree"
done
for program in "$work"/examples/*/qt_wall "$work"/examples/*/gtk_host; do
  [ -x "$program" ] || continue
  runpath=$(readelf -d "$program" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  [ "$runpath" = "$prefix/lib" ] || fail "$program: run path '$runpath', not $prefix/lib"
  echo "built $(basename "$program")"
done
