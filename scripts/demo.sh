#!/usr/bin/env bash
# Runs the host application for 10 seconds in the build's run folder, with the default scene:
# the plug-in starts the demo companion, whose frames change size every few seconds. A companion
# copied over the demo one (an example being tried) is put back first.
set -euo pipefail
build_dir=${1:-build}
run_dir="$build_dir/run"
companion="$run_dir/plugins/VantorQuillet/Quillet.exe"
built_companion="$build_dir/apps/companion/demo-companion"
if [ -f "$built_companion" ] && ! cmp -s "$companion" "$built_companion"; then
  install -m 0755 "$built_companion" "$companion"
  echo "quillet demo: $companion was another program; the demo companion is back in its place"
fi
cd "$run_dir"
rm -rf out scenes.json logs
echo "quillet demo: running the host for 10 seconds in $run_dir"
status=0
QUILLET_COMPANION_SIZES="640x360:4,960x540:4" ./quillet-host --seconds 10 --out out || status=$?
sleep 0.3  # the companion notices within a frame that the host is gone, and says so
echo
echo "host status:   $status (0: everything asked for was shown; see quillet-host --help)"
echo "pictures:      $run_dir/out/ (a snapshot a second, frame-NNNNN.png by the second of the run) and $run_dir/out/last.png"
echo "log:           $run_dir/logs/host.log"
echo "configuration: $run_dir/scenes.json (identity keys and item size, written back on exit)"
warnings=$(grep -F '[warning]' logs/host.log 2>/dev/null || true)
if [ -n "$warnings" ]; then
  echo
  echo "what went wrong: the host's warnings ($(printf '%s\n' "$warnings" | wc -l) in all; the first 10):"
  printf '%s\n' "$warnings" | head -n 10 | cut -c 1-300
fi
if [ -n "$warnings" ] || [ "$status" -ne 0 ]; then
  echo "look in $run_dir/logs/host.log, and in $run_dir/logs/companion.log for what the companion said"
fi
exit "$status"
