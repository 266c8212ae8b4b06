#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, headless and quiet:
#   wine-run.sh BUILD_DIR PROGRAM [ARGUMENTS...]
#   wine-run.sh BUILD_DIR --start    starts Wine's server and services once, for many programs
#   wine-run.sh BUILD_DIR --stop     ends them and every Wine process of this build
# Wine's state lives in BUILD_DIR (its prefix and a home of its own). Nothing of the build is put
# on the search path: the shell would find a program there that a test means to be missing.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build_dir/wine/prefix"
export HOME="$build_dir/wine/home"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
# The ANSI code page follows the locale: C.UTF-8 gives code page 1252, which the tests state.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX" "$HOME"
wine_bin=/usr/lib/wine

case "${1:-}" in
  --start)
    # A server left by a run that was cut short would refuse a second one.
    "$wine_bin/wineserver" -k >/dev/null 2>&1 || true
    # The server outlives this script: it must not hold our caller's output open.
    "$wine_bin/wineserver" -p >/dev/null 2>&1 </dev/null
    "$wine_bin/wine64" wineboot --init >/dev/null 2>&1 </dev/null
    exit 0 ;;
  --stop)
    "$wine_bin/wineserver" -k || true
    "$wine_bin/wineserver" -w || true
    exit 0 ;;
esac

# A program started through the shell brings up Wine's desktop process, which inherits our output
# and keeps it open for half a minute after everything ended: a reader of a pipe (ctest) would
# wait for it. So the program writes into files, which are passed on once it has ended.
output=$(mktemp "$build_dir/wine/stdout.XXXXXX")
errors=$(mktemp "$build_dir/wine/stderr.XXXXXX")
trap 'rm -f "$output" "$errors"' EXIT
status=0
"$wine_bin/wine64" "$@" >"$output" 2>"$errors" </dev/null || status=$?
# Under load Wine now and then ends a start with a failure status before the program ran: nothing
# printed at all, not even a crash report. A test program always prints, so that start is tried
# once more, and said so.
if [ "$status" -ne 0 ] && [ ! -s "$output" ] && [ ! -s "$errors" ]; then
  echo "wine-run.sh: $1 printed nothing and ended with status $status; Wine may not have started it, so it is started once more" >&2
  status=0
  "$wine_bin/wine64" "$@" >"$output" 2>"$errors" </dev/null || status=$?
fi
cat "$output"
cat "$errors" >&2
exit "$status"
