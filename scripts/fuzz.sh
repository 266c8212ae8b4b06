#!/usr/bin/env bash
# Runs the libFuzzer targets built in BUILD_DIR (default build-fuzz).
#   fuzz.sh run SECONDS   each target for SECONDS, growing a working corpus from the seeds
#   fuzz.sh replay        each target once over its seeds and every crash input kept in the repo
# Every target has its seeds in fuzz/corpus/<target>/ and may have a dictionary fuzz/<target>.dict
# and libFuzzer options, one a line, in fuzz/<target>.options.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-fuzz}
mode=${1:?usage: fuzz.sh run SECONDS | replay}

# The reader's fault handling owns SIGBUS; the fuzzer leaves it alone.
common_options=(-handle_bus=0 -print_final_stats=1)

for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  binary="$build_dir/fuzz/$target"
  [ -x "$binary" ] || { echo "fuzz: $binary is not built" >&2; exit 1; }
  options=("${common_options[@]}")
  [ -f "fuzz/$target.dict" ] && options+=("-dict=fuzz/$target.dict")
  [ -f "fuzz/$target.options" ] && options+=($(grep -v '^#' "fuzz/$target.options"))
  case "$mode" in
    run)
      seconds=${2:?usage: fuzz.sh run SECONDS}
      work="$build_dir/corpus/$target"
      mkdir -p "$work" "$build_dir/crashes"
      echo "== $target: $seconds s"
      "$binary" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$build_dir/crashes/$target-" \
        "$work" "$seeds"
      ;;
    replay)
      echo "== $target: replaying $(ls "$seeds" | wc -l) seeds"
      "$binary" "${options[@]}" -runs=0 "$seeds"
      ;;
    *) echo "fuzz: unknown mode $mode" >&2; exit 2 ;;
  esac
done
