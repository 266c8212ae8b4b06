#!/usr/bin/env bash
# Fails unless every object of every library in the fuzz build that holds code carries coverage
# counters (the __sancov_cntrs section) and AddressSanitizer checks: a library built without them
# would leave the fuzzer blind to it and its faults unseen.
set -euo pipefail
build_dir=${1:-build-fuzz}
libraries=$(find "$build_dir" -path "$build_dir/_deps" -prune -o \( -name '*.a' -o -name '*.so' \) -print | sort)
[ -n "$libraries" ] || { echo "no libraries under $build_dir" >&2; exit 1; }
failed=0
for library in $libraries; do
  # One line per object: its name, whether it has code, whether it has counters.
  report=$(readelf --sections --wide "$library" | awk '
    function flush() { if (object != "") print object, code, counters; }
    /^File: / { flush(); object = $2; code = 0; counters = 0; next }
    / \.text[.A-Za-z0-9_]* +PROGBITS/ { for (i = 1; i <= NF; ++i) if ($i == "PROGBITS" && $(i + 3) !~ /^0+$/) code = 1 }
    / __sancov_cntrs / { counters = 1 }
    END { if (object == "") { object = "'"$library"'" } flush() }')
  objects=$(echo "$report" | awk '$2 == 1' | wc -l)
  blind=$(echo "$report" | awk '$2 == 1 && $3 == 0 { print $1 }')
  asan=$(llvm-nm -u "$library" 2>/dev/null | grep -c '__asan_report_' || true)
  if [ -n "$blind" ] || [ "$objects" -eq 0 ] || [ "$asan" -eq 0 ]; then
    echo "NOT INSTRUMENTED: $library ($objects objects with code; ASan checks: $asan)"
    [ -n "$blind" ] && echo "$blind" | sed 's/^/  without coverage counters: /'
    failed=1
  else
    echo "instrumented: $library ($objects objects with code, all with coverage counters; ASan checks present)"
  fi
done
exit $failed
