#!/usr/bin/env python3
"""A minimal companion in Python: draws a moving gradient into the source's frame block about 30
times a second until the host process is gone, one copy per channel. The plug-in starts it as Quillet.exe MODE HOST_PID
CHANNEL, in the host's folder: the module quillet comes from that folder's python/ (the build's
run folder and an installed host carry it there), else from wherever Python finds it
(PYTHONPATH=sdk/python, or installed with pip)."""
import os
import sys

bundled = os.path.join(os.getcwd(), "python")  # our working folder is the host's folder
if os.path.isdir(os.path.join(bundled, "quillet")):
    sys.dont_write_bytecode = True  # nothing of ours is written into the host's folder
    sys.path.insert(0, bundled)
import quillet  # noqa: E402

WIDTH, HEIGHT = 640, 360
host = quillet.HostWatch(int(sys.argv[2]))  # the pause between frames ends with the host
channel = " ".join(sys.argv[3:])  # a channel holding spaces arrives split
try:  # one copy per channel: a copy started while another serves it waits 3 s, then steps aside
    claim = quillet.claim_channel(channel, wait=3, host=host)
except (quillet.ChannelTaken, quillet.HostGone) as reason:
    print("companion: %s; exiting" % reason, file=sys.stderr)
    sys.exit(0)
except quillet.ClaimUnavailable as reason:
    print("companion: warning: %s; serving it unclaimed" % reason, file=sys.stderr)
    claim = None
# Green grows downwards, top row first; blue moves with the frame number.
picture = bytearray(WIDTH * HEIGHT * 4)
picture[0::4] = bytes(x & 255 for x in range(WIDTH)) * HEIGHT  # red: the column
picture[1::4] = b"".join(bytes([y * 255 // HEIGHT]) * WIDTH for y in range(HEIGHT))  # green: the row
picture[3::4] = b"\xff" * (WIDTH * HEIGHT)
with quillet.FrameWriter(channel) as writer:
    frame = 0
    while not host.wait(1 / 30):
        picture[2::4] = bytes([frame & 255]) * (WIDTH * HEIGHT)
        writer.write(WIDTH, HEIGHT, picture)
        frame += 1
if claim:
    claim.release()
