"""quilletsrc at full HD, and the loopback bridge's latency.

1. Reading: a writer fills channel A at 300 frames a second (gst-launch-1.0 videotestsrc is-live
   ! quilletsink, on the second core when there is one; a writer with no pause between frames
   leaves the block marked as being written nearly all the time, and quilletsrc then hands on
   nearly only frames taken as they are, one every 100 ms: printed apart) while `quilletsrc num-buffers=N ! fakesink sync=false` runs on
   one core (taskset -c 0); frames / wall seconds, with a run of one buffer taken off so that
   gst-launch-1.0's start-up does not count. quilletsrc hands on only new frames, so it cannot
   go faster than the writer: the writer's own rate over the same time is printed beside it.
   The floor, on the same core in the same run: a plain copy of a frame's bytes, frame after
   frame, the one copy quilletsrc must make. Beside the wall rate, frames over the processor time
   gst-launch-1.0 used (its start-up taken off the same way): what one core could carry were it
   given frames as fast as it takes them. (videotestsrc ! videoflip ! fakesink is no floor:
   method=vertical-flip leaves the picture as it is in GStreamer 1.22, and video-direction=vert
   flips at several times the cost of one copy.)
2. Latency: a Python writer stamps 1920 x 1080 frames at 60 a second into block A;
   examples/gstreamer/bridge.sh sends channel A over UDP to 127.0.0.1 and receives it into
   channel B (quilletsink). For every new frame in block B: its written - captured stamps when
   it has a capture stamp (the receiving pipeline times buffers by its own clock, so they are
   printed only as found), and the time from the source writer's clock, which the writer puts
   into the first 8 bytes of each picture just before writing it, to block B's write stamp.

Every process it starts ends with it. A benchmark reports: it exits 0 unless it could not run.

usage: python3 bench/quilletsrc_bench.py BUILD_DIR [--seconds N]"""

import argparse
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sdk", "python"))
import quillet  # noqa: E402
from quillet import block_format as fmt  # noqa: E402

WIDTH, HEIGHT, WRITER_FPS = 1920, 1080, 60
CAPS = "video/x-raw,format=RGBA,width=%d,height=%d" % (WIDTH, HEIGHT)
FRAMES = 600
READ_WRITER_FPS = 300
# The latency run's writer puts its clock, 8 bytes, at the start of each picture's top row.
STAMP_BYTES = 8


def pinned(core, command):
    """The command run on one core when taskset is there."""
    if shutil.which("taskset") and os.cpu_count() and core < os.cpu_count():
        return ["taskset", "-c", str(core)] + command
    return command


def start(command, environment, **options):
    return subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, **options)


def stop(process):
    """SIGINT to the process's own group (it leads it), then SIGKILL if it does not end."""
    if process.poll() is not None:
        return
    for sent, wait in ((signal.SIGINT, 3), (signal.SIGKILL, 3)):
        try:
            os.killpg(process.pid, sent)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            pass


def header(path):
    try:
        with open(path, "rb") as block:
            return os.pread(block.fileno(), fmt.HEADER_SIZE, 0)
    except OSError:
        return None


def block_path(channel):
    return "/dev/shm" + fmt.block_object_name(channel)


def children_cpu_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def wall_and_cpu_seconds(command, environment, timeout=120):
    began, cpu = time.monotonic(), children_cpu_seconds()
    subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=timeout)
    return time.monotonic() - began, children_cpu_seconds() - cpu


def frames_a_second(pipeline, environment, frames=FRAMES):
    """Frames a second of a pipeline with num-buffers=%d, start-up taken off by a 1-buffer run: over
    wall time, and over the processor time the pipeline used."""
    one = wall_and_cpu_seconds(pinned(0, ["gst-launch-1.0", "-q"] + (pipeline % 1).split()), environment)
    many = wall_and_cpu_seconds(pinned(0, ["gst-launch-1.0", "-q"] + (pipeline % frames).split()), environment)
    return ((frames - 1) / max(many[0] - one[0], 1e-9), (frames - 1) / max(many[1] - one[1], 1e-9))


def copies_a_second():
    """Full-HD frames a second copied one by one, on core 0 when the process may be moved there."""
    picture = bytes(WIDTH * HEIGHT * 4)
    target = bytearray(len(picture))
    cores = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
    try:
        if cores is not None and 0 in cores:
            os.sched_setaffinity(0, {0})
        began = time.monotonic()
        for _ in range(FRAMES):
            target[:] = picture
        return FRAMES / (time.monotonic() - began)
    finally:
        if cores is not None:
            os.sched_setaffinity(0, cores)


def sequence_of(path):
    text = header(path)
    return None if text is None else fmt.complete_header_sequence(text)


def start_writer(channel, environment, paced):
    """videotestsrc ! quilletsink on core 1: at READ_WRITER_FPS, or with no pause between frames."""
    words = ["gst-launch-1.0", "-q", "videotestsrc", "pattern=black"]
    if paced:
        words += ["is-live=true", "!", CAPS + ",framerate=%d/1" % READ_WRITER_FPS]
    else:
        words += ["!", CAPS]
    return start(pinned(1, words + ["!", "quilletsink", "channel=" + channel, "sync=false"]), environment)


def read_while_writing(environment, name, paced, frames):
    """quilletsrc's rates over `frames` buffers while a writer fills a channel, and the writer's own
    rate over the same time."""
    channel = "{bench-%s-%d}" % (name, os.getpid())
    writer = start_writer(channel, environment, paced)
    try:
        path = block_path(channel)
        deadline = time.monotonic() + 10
        while sequence_of(path) is None and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1)
        first, began = sequence_of(path), time.monotonic()
        rates = frames_a_second("quilletsrc channel=%s num-buffers=%%d ! fakesink sync=false" % channel,
                                environment, frames)
        last, ended = sequence_of(path), time.monotonic()
    finally:
        stop(writer)
    written = (last - first) / (ended - began) if first is not None and last is not None else float("nan")
    return rates, written


def reading(environment):
    (source, source_cpu), written = read_while_writing(environment, "src", paced=True, frames=FRAMES)
    # A writer that never pauses: a frame taken as it is every 100 ms, and the odd whole one.
    (flat, _), flat_written = read_while_writing(environment, "flat", paced=False, frames=31)
    floor = copies_a_second()
    print("quilletsrc %d x %d on one core (taskset -c 0), %d buffers into fakesink, unsynchronised:" % (WIDTH, HEIGHT, FRAMES))
    print("  quilletsrc ! fakesink:                     %7.1f frames/s" % source)
    print("  the same per second of processor time it used: %7.1f frames/s" % source_cpu)
    print("  its writer (videotestsrc is-live at %d/s ! quilletsink) wrote %7.1f frames/s over the same time"
          % (READ_WRITER_FPS, written))
    print("  floor, one copy of a frame's bytes a frame (Python, same core): %7.1f frames/s" % floor)
    print("  from a writer that never pauses (%7.1f frames/s written): %5.1f frames/s handed on, 31 buffers"
          % (flat_written, flat))


def write_stamped(channel, fps, seconds):
    """The latency run's writer: full-HD frames at `fps`, each with its write stamp."""
    pictures = [bytearray([shade]) * (WIDTH * HEIGHT * 4) for shade in (0x20, 0xC0)]
    period = 1 / fps
    with quillet.FrameWriter(channel) as writer:
        due = time.monotonic()
        end = due + seconds
        frame = 0
        while time.monotonic() < end:
            picture = pictures[frame % 2]
            picture[:STAMP_BYTES] = struct.pack("<q", quillet.clock_ns())
            writer.write(WIDTH, HEIGHT, picture)
            frame += 1
            due += period
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def percentile(sorted_values, fraction):
    """Nearest rank."""
    rank = max(1, -(-len(sorted_values) * fraction // 1))
    return sorted_values[int(rank) - 1]


def latency(environment, seconds):
    channel_a, channel_b = "{bench-bridge-a-%d}" % os.getpid(), "{bench-bridge-b-%d}" % os.getpid()
    port = str(free_udp_port())
    bridge = os.path.join(HERE, "..", "examples", "gstreamer", "bridge.sh")
    warm_up = 3
    processes = []
    samples, captured = [], []
    block = None
    try:
        processes.append(start(["sh", bridge, "receive", channel_b, port],
                               dict(environment, QUILLET_BRIDGE_ADDRESS="127.0.0.1")))
        time.sleep(1)
        processes.append(start([sys.executable, os.path.abspath(__file__), "--write", channel_a,
                                str(seconds + warm_up + 5)], environment))
        time.sleep(0.5)
        processes.append(start(["sh", bridge, "send", channel_a, "127.0.0.1", port], environment))
        path = block_path(channel_b)
        time.sleep(warm_up)
        last_sequence = None
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if block is None and os.path.exists(path):
                block = open(path, "rb")
            if block is not None:
                text = os.pread(block.fileno(), fmt.HEADER_SIZE, 0)
                sequence = fmt.complete_header_sequence(text)
                mark = fmt.read_writer_mark(text)
                if (sequence is not None and sequence != last_sequence and mark.state == fmt.WHOLE
                        and mark.written_ns is not None):
                    # Rows lie bottom first, so the top row, and the source writer's clock, comes last.
                    pixels = os.pread(block.fileno(), STAMP_BYTES, fmt.PIXEL_OFFSET + (HEIGHT - 1) * WIDTH * 4)
                    again = os.pread(block.fileno(), fmt.HEADER_SIZE, 0)
                    if again == text and last_sequence is not None:
                        if mark.captured_ns is not None:
                            captured.append((mark.written_ns - mark.captured_ns) / 1e6)
                        source_stamp = struct.unpack("<q", pixels)[0]
                        if 0 < mark.written_ns - source_stamp < 10 * 10**9:
                            samples.append((mark.written_ns - source_stamp) / 1e6)
                    last_sequence = sequence
            time.sleep(0.0005)
    finally:
        for process in reversed(processes):
            stop(process)
        if block is not None:
            block.close()
    print("loopback bridge, Python writer at %d/s %d x %d -> block A -> bridge.sh send -> 127.0.0.1 UDP -> "
          "bridge.sh receive -> block B, %g s:" % (WRITER_FPS, WIDTH, HEIGHT, seconds))
    for what, values in (("block B's written - captured stamps", captured),
                         ("source writer's clock in the pixels to block B's written stamp", samples)):
        if not values:
            print("  %s: no frame in block B had them" % what)
            continue
        values.sort()
        print("  %s: median %.2f ms   p99 %.2f ms (nearest rank)   %d frames"
              % (what, percentile(values, 0.5), percentile(values, 0.99), len(values)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--write":
        write_stamped(sys.argv[2], WRITER_FPS, float(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=float, default=15)
    options = parser.parse_args()
    plugins = os.path.abspath(os.path.join(options.build_dir, "run", "gstreamer-1.0"))
    environment = dict(os.environ, GST_PLUGIN_PATH=plugins)
    reading(environment)
    latency(environment, options.seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
