#!/usr/bin/env bash
# Torn pictures seen from outside the plug-in: quillet-inspect --png over a Python companion
# writing red and blue frames in turn (--flat-out: as fast as it can), or with --host the host
# application's snapshots over the demo companion's alternating pattern. A measurement, not a test.
# usage: scripts/tear-count.sh BUILD_DIR [--flat-out] [--pictures N] [--host]
set -euo pipefail
exec python3 "$(dirname "$0")/tear_count.py" "$@"
