#!/usr/bin/env bash
# make soak: two hosts for SOAK_SECONDS (default 600) from the built run folder. One shows the demo
# companion, which changes its frame size every second; the other shows a channel the hostile
# writer abuses the whole time. Each minute it prints, per host, resident and data memory, open
# descriptors, mappings and child processes, and at the end whether they stayed flat.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
seconds=${SOAK_SECONDS:-600}
run="$build_dir/run"
writer="$build_dir/apps/hostile_writer/quillet-hostile-writer"
[ -x "$run/quillet-host" ] && [ -x "$writer" ] || { echo "soak: build first (make build)" >&2; exit 1; }

work=$(mktemp -d /tmp/quillet-soak-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scene_file() {  # KEY
  cat <<EOF
{ "canvas": { "width": 1280, "height": 720 }, "currentScene": "Soak",
  "scenes": { "Soak": { "sceneGuid": "$1",
    "Quillet": { "class": "Vantor直播Quillet", "x": 0, "y": 0, "data": {} } } } }
EOF
}

key() { printf '{50A50000-0000-4000-8000-%012d}' "$(( $$ * 10 + $1 ))"; }
companion_key=$(key 1)
hostile_key=$(key 2)
cp -r "$run" "$work/companion"
cp -r "$run" "$work/hostile"
rm -rf "$work/hostile/plugins/VantorQuillet"  # that host's channel belongs to the hostile writer
scene_file "$companion_key" > "$work/companion/scenes.json"
scene_file "$hostile_key" > "$work/hostile/scenes.json"

(cd "$work/companion" && QUILLET_COMPANION_SIZES="640x360:1,960x540:1,320x180:1,1280x720:1" \
  exec ./quillet-host --seconds "$seconds" >/dev/null 2>&1) &
companion_host=$!
(cd "$work/hostile" && exec ./quillet-host --seconds "$seconds" >/dev/null 2>&1) &
hostile_host=$!
"$writer" "$hostile_key" --seconds="$seconds" 2>"$work/writer.log" &
pids=("$companion_host" "$hostile_host" $!)

# One line of figures for a process: resident KiB, data KiB, descriptors, mappings, children.
figures() {  # PID
  local pid=$1 rss data children
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo -)
  data=$(awk '/^VmData:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo -)
  children=$(awk -v parent="$pid" '$4 == parent' /proc/[0-9]*/stat 2>/dev/null | wc -l)
  echo "$rss $data $(ls "/proc/$pid/fd" 2>/dev/null | wc -l) $(wc -l < "/proc/$pid/maps" 2>/dev/null || echo -) $children"
}

printf '%-8s %-10s %12s %12s %12s %9s %9s\n' minute host "rss KiB" "data KiB" descriptors mappings children
declare -A first last
for ((minute = 0; minute * 60 <= seconds; ++minute)); do
  [ "$minute" -gt 0 ] && sleep 60
  for host in companion hostile; do
    pid=$companion_host
    [ "$host" = hostile ] && pid=$hostile_host
    kill -0 "$pid" 2>/dev/null || continue
    line=$(figures "$pid")
    # shellcheck disable=SC2086
    printf '%-8s %-10s %12s %12s %12s %9s %9s\n' "$minute" "$host" $line
    # The first figures after a minute of running: the first large frames have been made by then.
    [ "$minute" -eq 1 ] && first[$host]=$line
    last[$host]=$line
  done
done

status=0
for host in companion hostile; do
  pid=$companion_host
  [ "$host" = hostile ] && pid=$hostile_host
  if wait "$pid"; then code=0; else code=$?; fi
  # Status 1 tells of warnings (the hostile host has no companion and reads hostile headers);
  # anything else is a failure.
  expected=0
  [ "$host" = hostile ] && expected=1
  [ "$code" -eq 0 ] || [ "$code" -eq "$expected" ] || { echo "$host host exited with status $code"; status=1; }
  read -r _ first_data first_fds _ first_children <<< "${first[$host]:-0 0 0 0 0}"
  read -r _ last_data last_fds _ last_children <<< "${last[$host]:-0 0 0 0 0}"
  growth=$((last_data - first_data))
  echo "$host host: data memory $first_data -> $last_data KiB, descriptors $first_fds -> $last_fds, children $first_children -> $last_children"
  if [ "$growth" -gt $((64 * 1024)) ] || [ "$last_fds" -gt "$first_fds" ] || [ "$last_children" -gt "$first_children" ]; then
    echo "$host host did not stay flat"
    status=1
  fi
done
grep -h "seed\|actions" "$work/writer.log" || true
exit $status
