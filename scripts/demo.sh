#!/usr/bin/env bash
# Runs the host application for 10 seconds in the build's run folder, with the default scene:
# the plug-in starts the demo companion, whose frames change size every few seconds.
set -euo pipefail
build_dir=${1:-build}
run_dir="$build_dir/run"
cd "$run_dir"
rm -rf out scenes.json logs
echo "quillet demo: running the host for 10 seconds in $run_dir"
status=0
QUILLET_COMPANION_SIZES="640x360:4,960x540:4" ./quillet-host --seconds 10 --out out || status=$?
sleep 0.3  # the companion notices within a frame that the host is gone, and says so
echo
echo "host status:   $status (0: everything asked for was shown; see quillet-host --help)"
echo "pictures:      $run_dir/out/frame-00000.png ... $run_dir/out/last.png (a snapshot a second)"
echo "log:           $run_dir/logs/host.log"
echo "configuration: $run_dir/scenes.json (identity keys and item size, written back on exit)"
exit "$status"
