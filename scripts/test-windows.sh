#!/usr/bin/env bash
# The Windows build: cross-built with MinGW-w64, its tests run under Wine.
#   test-windows.sh BUILD_DIR JOBS
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-windows}
jobs=${2:-2}
started=$SECONDS

# The build's packages, then the cross compilers (both thread models), Wine without its
# recommends (so no /usr/bin/wine) and the header-only PNG codecs of the Windows programs;
# GoogleTest's sources come with the build's packages.
bash scripts/install-deps.sh
bash scripts/install-deps.sh g++-mingw-w64-x86-64 wine64 libstb-dev
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build "$build_dir" -j "$jobs"
built=$SECONDS

# One Wine server and its services for every test; whatever happens, nothing is left running.
trap 'bash scripts/wine-run.sh "$build_dir" --stop' EXIT
bash scripts/wine-run.sh "$build_dir" --start
(cd "$build_dir" && ctest --output-on-failure -j "$jobs")
echo "windows: build $((built - started)) s, tests under Wine $((SECONDS - built)) s"
