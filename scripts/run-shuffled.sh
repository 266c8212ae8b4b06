#!/usr/bin/env bash
# Runs every test binary whole, in shuffled order and twice, in its own working folder: no test
# may lean on what a neighbour left in the process. ctest runs one test per process and cannot
# show that.
set -uo pipefail
build_dir=$(cd "${1:-build}" && pwd) || { echo "run-shuffled: no build folder ${1:-build}" >&2; exit 2; }
list="$build_dir/test-binaries.txt"
[ -f "$list" ] || { echo "run-shuffled: no $list (configure and build first)" >&2; exit 2; }
passed=0
failed=0
while IFS= read -r binary; do
    [ -n "$binary" ] || continue
    name=$(basename "$binary")
    log="$build_dir/shuffled-$name.log"
    if (cd "$(dirname "$binary")" && "$binary" --gtest_shuffle --gtest_repeat=2 >"$log" 2>&1); then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "run-shuffled: $name failed shuffled and repeated; its failures (whole output in $log):"
        grep -E '^\[  FAILED  \]|Failure|^Note: Randomizing' "$log" | head -40
    fi
done <"$list"
echo "shuffled: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
