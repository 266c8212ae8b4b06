#!/usr/bin/env bash
# The writer library alone, as a companion author builds it: the tree configured with
# -DQUILLET_WRITER_ONLY=ON in a fresh folder, where no package the full build uses may be found;
# built, tested, installed into a prefix, and used from there through find_package and pkg-config.
# usage: test-writer-only.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Every package the full build finds, made unfindable.
disabled=()
for package in GTest PNG nlohmann_json CLI11 benchmark PkgConfig Python3 Threads; do
  disabled+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
cmake -S . -B "$dir/build" -G Ninja -DQUILLET_WRITER_ONLY=ON "${disabled[@]}" >"$dir/configure.log" 2>&1 \
  || { cat "$dir/configure.log" >&2; exit 1; }
cmake --build "$dir/build" -j "$jobs"
(cd "$dir/build" && ctest --output-on-failure)
cmake --install "$dir/build" --prefix "$dir/prefix" >/dev/null
# find_package and pkg-config; no inspector in this build.
sh tests/sdk/c/install_test.sh "$dir/build" "$PWD"
