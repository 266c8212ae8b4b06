"""Writer to canvas: quillet-host runs one Quillet item over a 1920 x 1080 canvas with
"refreshInterval": 1, its demo companion writing 1920 x 1080 frames at 60 a second, and the host's
end-of-run line for the source gives the time from each frame's write stamp (and capture stamp)
to the end of the host frame that first drew it. Printed beside the host's frame interval and
drawing time, with the target: p99 at most one host frame interval + the drawing time + 2 ms.

The host runs in a scratch folder, so the scene file it writes back is not the run folder's.
A benchmark reports: it exits 0 whether the target is met or not.

usage: python3 bench/canvas_latency_bench.py BUILD_DIR [--host-fps N] [--seconds N]"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

WIDTH, HEIGHT, WRITER_FPS = 1920, 1080, 60
SOURCE = "Quillet"

# The host's end-of-run line for a source and its parts (apps/host/frame_latency.cpp).
SOURCE_LINE = re.compile(r'host: source "%s": (?P<text>\d+ frames? drawn.*)$' % SOURCE, re.MULTILINE)
WRITER = re.compile(r"writer to canvas (?P<median>[0-9.]+) ms median, (?P<p99>[0-9.]+) ms 99th percentile")
CAPTURE = re.compile(r"capture to canvas (?P<median>[0-9.]+) ms median, (?P<p99>[0-9.]+) ms 99th percentile")
HOST = re.compile(r"host frame interval (?P<interval>[0-9.]+) ms, drawing (?P<drawing>[0-9.]+) ms median")
RENDERED = re.compile(r"host: rendered (?P<frames>\d+) frames in (?P<seconds>[0-9.]+) s \((?P<rate>[0-9.]+) per second")


def scene():
    return {
        "canvas": {"width": WIDTH, "height": HEIGHT},
        "currentScene": "Scene 1",
        "scenes": {"Scene 1": {SOURCE: {"class": "Vantor直播Quillet", "x": 0, "y": 0, "cx": WIDTH, "cy": HEIGHT,
                                        "data": {"refreshInterval": 1}}}},
    }


def run_host(build_dir, host_fps, seconds, scratch):
    scenes = os.path.join(scratch, "scenes.json")
    log = os.path.join(scratch, "host.log")
    with open(scenes, "w", encoding="utf-8") as file:
        json.dump(scene(), file, ensure_ascii=False, indent=2)
    environment = dict(os.environ, QUILLET_COMPANION_SIZES="%dx%d:3600" % (WIDTH, HEIGHT),
                       QUILLET_COMPANION_FPS=str(WRITER_FPS))
    host = os.path.abspath(os.path.join(build_dir, "run", "quillet-host"))
    result = subprocess.run([host, "--scenes", scenes, "--fps", str(host_fps), "--seconds", str(seconds), "--log", log],
                            cwd=scratch, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            check=False, timeout=seconds + 60)
    with open(log, encoding="utf-8") as file:
        return result.returncode, file.read()


def report(text, host_fps, seconds, status):
    print("writer to canvas, %d x %d writer at %d/s, refreshInterval 1, host at %s/s, %s s"
          % (WIDTH, HEIGHT, WRITER_FPS, host_fps, seconds))
    rendered = RENDERED.search(text)
    if rendered:
        print("  host drew %s frames in %s s: %s a second" % (rendered["frames"], rendered["seconds"], rendered["rate"]))
    line = SOURCE_LINE.search(text)
    if not line:
        print("  the host wrote no end-of-run line for the source (exit status %d); see its log" % status)
        return
    writer, capture, host = WRITER.search(line["text"]), CAPTURE.search(line["text"]), HOST.search(line["text"])
    if not writer or not host:
        print("  " + line["text"])
        return
    interval, drawing, p99 = float(host["interval"]), float(host["drawing"]), float(writer["p99"])
    print("  median %s ms   p99 %s ms   host frame interval %s ms   drawing %s ms (median)"
          % (writer["median"], writer["p99"], host["interval"], host["drawing"]))
    if capture:
        print("  capture to canvas: median %s ms   p99 %s ms" % (capture["median"], capture["p99"]))
    target = interval + drawing + 2
    print("  target: p99 at most %s + %s + 2 = %.1f ms: %s"
          % (host["interval"], host["drawing"], target, "met" if p99 <= target else "not met"))
    for part in line["text"].split("; "):
        if "unusable" in part or "thrown away" in part:
            print("  " + part)
    if status != 0:
        print("  (the host ended with status %d; see its log)" % status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--host-fps", type=float, default=60)
    parser.add_argument("--seconds", type=float, default=30)
    options = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="quillet-canvas-latency-")
    try:
        status, text = run_host(options.build_dir, options.host_fps, options.seconds, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    report(text, "%g" % options.host_fps, "%g" % options.seconds, status)
    return 0


if __name__ == "__main__":
    sys.exit(main())
