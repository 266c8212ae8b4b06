#!/usr/bin/env bash
# Runs every test binary whole, in shuffled order and twice, in its own working folder: no test
# may lean on what a neighbour left in the process. ctest runs one test per process and cannot
# show that. Binaries run JOBS at a time (as ctest runs tests), longest first.
#   run-shuffled.sh BUILD_DIR [JOBS]
set -uo pipefail
build_dir=$(cd "${1:-build}" && pwd) || { echo "run-shuffled: no build folder ${1:-build}" >&2; exit 2; }
jobs=${2:-1}
list="$build_dir/test-binaries.txt"
[ -f "$list" ] || { echo "run-shuffled: no $list (configure and build first)" >&2; exit 2; }

run_one() {
    local binary=$1 name log
    name=$(basename "$binary")
    log="$SHUFFLED_DIR/shuffled-$name.log"
    if (cd "$(dirname "$binary")" && "$binary" --gtest_shuffle --gtest_repeat=2 >"$log" 2>&1); then
        echo "passed $name" >"$log.result"
    else
        echo "failed $name" >"$log.result"
    fi
}
export -f run_one
export SHUFFLED_DIR=$build_dir
rm -f "$build_dir"/shuffled-*.log.result

# The binaries that take longest (their ends to ends) go first, so none is left to run alone.
order() {
    grep -v '^$' "$list" | while IFS= read -r binary; do
        case $(basename "$binary") in
            companion_e2e_test) echo "0 $binary" ;;
            host_e2e_test) echo "1 $binary" ;;
            reader_test) echo "2 $binary" ;;
            apps_test) echo "3 $binary" ;;
            *) echo "9 $binary" ;;
        esac
    done | sort -s -k1,1 | cut -d' ' -f2-
}
order | xargs -d '\n' -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

passed=0
failed=0
for result in "$build_dir"/shuffled-*.log.result; do
    [ -e "$result" ] || continue
    read -r outcome name <"$result"
    if [ "$outcome" = passed ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        log=${result%.result}
        echo "run-shuffled: $name failed shuffled and repeated; its failures (whole output in $log):"
        grep -E '^\[  FAILED  \]|Failure|^Note: Randomizing' "$log" | head -40
    fi
done
expected=$(grep -c -v '^$' "$list")
echo "shuffled: $passed passed, $failed failed, of $expected"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$expected" ]
