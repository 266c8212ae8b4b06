"""quilletsink's cost per full-HD frame: the same gst-launch-1.0 pipeline into fakesink and into
quilletsink, unsynchronised; the difference in processor time is the sink's.

usage: python3 bench/gstreamer_sink_bench.py BUILD_DIR"""

import os
import resource
import statistics
import subprocess
import sys

FRAMES, REPETITIONS = 300, 5
SOURCE = ["videotestsrc", "num-buffers=%d" % FRAMES, "pattern=black", "!",
          "video/x-raw,format=RGBA,width=1920,height=1080", "!"]


def milliseconds_a_frame(sink, environment):
    """Processor time (user and system) of one run, a frame."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["gst-launch-1.0", "-q"] + SOURCE + sink + ["sync=false"], check=True, env=environment)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    spent = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return spent / FRAMES * 1000


def main():
    environment = dict(os.environ, GST_PLUGIN_PATH=os.path.join(sys.argv[1], "run", "gstreamer-1.0"))
    channel = "channel={bench-gst-%d}" % os.getpid()
    base, sink = [], []
    for _ in range(REPETITIONS):
        base.append(milliseconds_a_frame(["fakesink"], environment))
        sink.append(milliseconds_a_frame(["quilletsink", channel], environment))
    base_ms, sink_ms = statistics.median(base), statistics.median(sink)
    print("pipeline into fakesink:    %.3f ms a frame" % base_ms)
    print("pipeline into quilletsink: %.3f ms a frame" % sink_ms)
    print("quilletsink 1920x1080: %.3f ms a frame, %.0f frames/s" % (sink_ms - base_ms, 1000 / (sink_ms - base_ms)))


if __name__ == "__main__":
    main()
