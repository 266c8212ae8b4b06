#!/bin/sh
# Records a channel to a WebM file (VP8) until Ctrl+C, which ends the file properly.
#   examples/gstreamer/record.sh CHANNEL FILE.webm [FRAMES_PER_SECOND]
# The frame rate (30 unless given) paces a still channel: its last frame is repeated, so the file
# plays at the time it was recorded. Needs quilletsrc on GST_PLUGIN_PATH (build/run/gstreamer-1.0)
# and gstreamer1.0-plugins-good.
set -eu
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 CHANNEL FILE.webm [FRAMES_PER_SECOND]" >&2; exit 2; }
exec gst-launch-1.0 -e quilletsrc channel="$1" framerate="${3:-30}/1" ! videoconvert ! \
    vp8enc deadline=1 ! webmmux ! filesink location="$2"
