"""Torn pictures seen from outside the plug-in, as a user would count them.

Default: a Python companion (the quillet module) writes 1920 x 1080 frames of solid red and solid
blue in turn, 60 a second (flat out with --flat-out), and `quillet-inspect --png` saves the frame
100 times; each picture is judged by the colour of every row's first pixel, and one holding rows
of both colours is torn.

--host: quillet-host runs 30 s at 60 frames a second over the demo companion's `alternating`
pattern, one item over the whole 1920 x 1080 canvas with "refreshInterval": 1, and its snapshot
a second is judged the same way.

A measurement, run by hand and for notes; not part of the tests.
usage: scripts/tear-count.sh BUILD_DIR [--flat-out] [--pictures N] [--host]"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

WIDTH, HEIGHT = 1920, 1080
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

COMPANION = r"""
import sys, time
import quillet
channel, fps = sys.argv[1], float(sys.argv[2])
red = bytes((255, 0, 0, 255)) * (%(w)d * %(h)d)
blue = bytes((0, 0, 255, 255)) * (%(w)d * %(h)d)
with quillet.FrameWriter(channel) as writer:
    next_due = time.monotonic()
    frame = 0
    while True:
        writer.write(%(w)d, %(h)d, red if frame %% 2 == 0 else blue)
        frame += 1
        if fps > 0:
            next_due += 1 / fps
            time.sleep(max(0.0, next_due - time.monotonic()))
""" % {"w": WIDTH, "h": HEIGHT}


def first_pixels(path):
    """The first pixel (r, g, b) of every row of an 8-bit RGBA PNG. A row's first pixel depends on
    the first pixel of the row above only, whatever the row's filter, so only those are undone."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG file" % path)
    position, idat, width, height = 8, [], 0, 0
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                raise ValueError("%s is not 8-bit RGBA without interlacing" % path)
        elif kind == b"IDAT":
            idat.append(body)
        position += 12 + length
    raw = zlib.decompress(b"".join(idat))
    stride = 1 + width * 4
    above, pixels = [0, 0, 0, 0], []
    for row in range(height):
        kind = raw[row * stride]
        values = raw[row * stride + 1:row * stride + 5]
        # No pixel to the left: Sub adds 0, Average adds half the pixel above, Up and Paeth add it.
        added = {0: [0] * 4, 1: [0] * 4, 2: above, 3: [a // 2 for a in above], 4: above}[kind]
        above = [(v + a) & 0xFF for v, a in zip(values, added)]
        pixels.append(tuple(above[:3]))
    return pixels


def judge(path):
    """'torn', 'red', 'blue' or 'other' (a row of neither colour: no frame, or another picture)."""
    colours = set()
    for red, green, blue in first_pixels(path):
        if (red, green, blue) == (255, 0, 0):
            colours.add("red")
        elif (red, green, blue) == (0, 0, 255):
            colours.add("blue")
        else:
            return "other"
    if len(colours) == 2:
        return "torn"
    return colours.pop() if colours else "other"


def count(verdicts):
    torn = verdicts.count("torn")
    judged = len(verdicts) - verdicts.count("other")
    line = "torn %d of %d pictures" % (torn, judged)
    if judged < len(verdicts):
        line += " (%d more held a row of neither colour and were not judged)" % (len(verdicts) - judged)
    return line


def outside(build_dir, pictures, flat_out):
    channel = "{tear-count-%d}" % os.getpid()
    environment = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "sdk", "python"), PYTHONDONTWRITEBYTECODE="1")
    companion = subprocess.Popen([sys.executable, "-c", COMPANION, channel, "0" if flat_out else "60"], env=environment)
    inspect = os.path.join(build_dir, "run", "quillet-inspect")
    verdicts, not_whole, refused = [], 0, 0
    try:
        time.sleep(2)  # the companion builds its two pictures and writes its first frames
        with tempfile.TemporaryDirectory(prefix="quillet-tear-count-") as scratch:
            for number in range(pictures):
                png = os.path.join(scratch, "picture-%03d.png" % number)
                result = subprocess.run([inspect, channel, "--png", png], capture_output=True, text=True, check=False)
                if "no whole frame in" in result.stderr:
                    not_whole += 1
                if result.returncode != 0 or not os.path.exists(png):
                    refused += 1
                    continue
                verdicts.append(judge(png))
                os.remove(png)
    finally:
        companion.terminate()
        companion.wait()
    print("Python companion, %d x %d red and blue in turn, %s; quillet-inspect --png %d times"
          % (WIDTH, HEIGHT, "flat out" if flat_out else "60/s", pictures))
    print("  " + count(verdicts))
    print("  %d saved with no whole frame in 10 tries; %d runs saved nothing" % (not_whole, refused))


def host(build_dir):
    with tempfile.TemporaryDirectory(prefix="quillet-tear-count-host-") as scratch:
        scenes = os.path.join(scratch, "scenes.json")
        with open(scenes, "w", encoding="utf-8") as file:
            json.dump({"canvas": {"width": WIDTH, "height": HEIGHT}, "currentScene": "Scene 1",
                       "scenes": {"Scene 1": {"Quillet": {"class": "Vantor直播Quillet", "x": 0, "y": 0, "cx": WIDTH,
                                                          "cy": HEIGHT, "data": {"refreshInterval": 1}}}}},
                      file, ensure_ascii=False)
        environment = dict(os.environ, QUILLET_COMPANION_PATTERN="alternating",
                           QUILLET_COMPANION_SIZES="%dx%d:3600" % (WIDTH, HEIGHT), QUILLET_COMPANION_FPS="60")
        out = os.path.join(scratch, "out")
        result = subprocess.run([os.path.abspath(os.path.join(build_dir, "run", "quillet-host")), "--scenes", scenes,
                                 "--fps", "60", "--seconds", "30", "--out", out, "--log",
                                 os.path.join(scratch, "host.log")],
                                cwd=scratch, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                check=False, timeout=120)
        snapshots = sorted(name for name in os.listdir(out) if name.startswith("frame-")) if os.path.isdir(out) else []
        verdicts = [judge(os.path.join(out, name)) for name in snapshots]
        print("quillet-host 60/s for 30 s over the demo companion's alternating pattern, refreshInterval 1: "
              "%d snapshots (host status %d)" % (len(snapshots), result.returncode))
        print("  " + count(verdicts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--flat-out", action="store_true", help="the companion writes as fast as it can")
    parser.add_argument("--pictures", type=int, default=100)
    parser.add_argument("--host", action="store_true", help="count the host application's snapshots instead")
    options = parser.parse_args()
    if options.host:
        host(options.build_dir)
    else:
        outside(options.build_dir, options.pictures, options.flat_out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
