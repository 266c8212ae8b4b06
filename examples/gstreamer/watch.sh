#!/bin/sh
# Watches a channel live: every new frame its companion writes, in a window.
#   examples/gstreamer/watch.sh CHANNEL
# Needs quilletsrc on GST_PLUGIN_PATH (build/run/gstreamer-1.0) and a video sink
# (gstreamer1.0-plugins-good or -base). The window waits for a channel that has no frames yet.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 CHANNEL" >&2; exit 2; }
exec gst-launch-1.0 quilletsrc channel="$1" ! videoconvert ! autovideosink
