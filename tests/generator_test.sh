#!/usr/bin/env bash
# The build with CMake's default generator (Unix Makefiles), as packagers
# and many IDEs run it: Make, unlike Ninja, makes no folder for a command's
# output, so every generated file must have its folder made by the build.
# Only the generated sources are built: the rest is ordinary compiling.
#   generator_test.sh SOURCE_DIR [TOOLCHAIN_FILE]
set -euo pipefail
source_dir=$1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
args=(-S "$source_dir" -B "$work/b" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release
      -DKALVI_BUILD_TESTS=OFF -DKALVI_BUILD_GUI=OFF)
[ $# -ge 2 ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$2")
cmake "${args[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/b" --target kalvi_catalogues kalvi_version >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
for f in generated/catalogue_zh_CN.cpp generated/kalvi_version.h; do
  [ -s "$work/b/$f" ] || { echo "the build with Make did not make $f"; exit 1; }
done
echo "Unix Makefiles: the generated sources are made"
