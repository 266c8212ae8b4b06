#!/bin/sh
# A GStreamer pipeline as the companion: Quillet.exe MODE HOST_PID CHANNEL. Any source works in
# place of videotestsrc: v4l2src (a camera), filesrc ! decodebin (a file), rtspsrc or srtsrc (a
# stream from another machine), each followed by videoconvert ! videoscale. It runs in the host's
# folder, whose gstreamer-1.0/ holds quilletsink (the build's run folder and an installed host carry
# it); elsewhere quilletsink must be on GST_PLUGIN_PATH. Ends with the host process.
host=$2; shift 2
if [ -d gstreamer-1.0 ]; then
  GST_PLUGIN_PATH="$PWD/gstreamer-1.0${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}"
  export GST_PLUGIN_PATH
fi
gst-launch-1.0 -q videotestsrc is-live=true ! videoconvert ! video/x-raw,format=RGBA,width=640,height=360 ! quilletsink channel="$*" &
pipeline=$!
while kill -0 "$host" 2>/dev/null && kill -0 "$pipeline" 2>/dev/null; do sleep 0.5; done
kill -INT "$pipeline" 2>/dev/null  # lets the pipeline stop, and the sink close the block
wait "$pipeline"
