"""quilletsrc under gst-launch-1.0: the frames of a channel, whole and upright, through a pipeline
that keeps running while the block under it is recreated, replaced or shrunk."""

import os
import re
import signal
import socket
import subprocess
import time

import pytest

from conftest import PluginReader, gst_environment, gst_launch, pattern

import quillet

CAPS = "video/x-raw,format=RGBA,width=%d,height=%d"
# Every wait is bounded: a source that never delivers fails the test instead of stalling it.
PATIENCE_S = 20


def _wait_for(condition, what):
    deadline = time.monotonic() + PATIENCE_S
    while not condition():
        assert time.monotonic() < deadline, "waited %d s for %s" % (PATIENCE_S, what)
        time.sleep(0.01)


def _interrupt(*processes):
    """Stops the processes as Ctrl+C would, each given PATIENCE_S before it is killed."""
    for process in processes:
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
    for process in processes:
        try:
            process.wait(timeout=PATIENCE_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


_started = []


@pytest.fixture(autouse=True)
def _no_pipeline_outlives_its_test(channel):
    """A test that fails halfway leaves no pipeline running and nothing at its channel's name."""
    yield
    while _started:
        _started.pop().finish()
    path = _shm_path(channel)
    if os.path.lexists(path):
        os.unlink(path)


class Source:
    """gst-launch-1.0 running quilletsrc into an unbuffered file, in the background; what it says
    (warnings from the bus included) goes to a file of its own."""

    def __init__(self, channel, tmp_path, *words, buffers=-1):
        self.path = tmp_path / "taken.rgba"
        self._stderr_path = tmp_path / "stderr.txt"
        self._stderr = open(self._stderr_path, "w")
        self._process = subprocess.Popen(
            ["gst-launch-1.0", "quilletsrc", "channel=" + channel, "num-buffers=%d" % buffers] +
            list(words) + ["!", "filesink", "buffer-mode=unbuffered", "sync=false", "location=" + str(self.path)],
            stdout=self._stderr, stderr=subprocess.STDOUT, env=gst_environment())
        _started.append(self)

    def stderr(self):
        return self._stderr_path.read_text()

    def taken(self):
        return self.path.read_bytes() if self.path.exists() else b""

    def wait_for_bytes(self, count):
        _wait_for(lambda: len(self.taken()) >= count or self._process.poll() is not None,
                  "%d bytes from quilletsrc" % count)
        assert len(self.taken()) >= count, self.finish()
        return self.taken()

    def running(self):
        return self._process.poll() is None

    def finish(self):
        """Stops the pipeline if it still runs; its stderr."""
        _interrupt(self._process)
        if not self._stderr.closed:
            self._stderr.close()
        return self.stderr()

    def wait(self):
        """Waits for a pipeline that ends by itself; its exit status and stderr."""
        self._process.wait(timeout=PATIENCE_S)
        if not self._stderr.closed:
            self._stderr.close()
        return self._process.returncode, self.stderr()


def _shm_path(channel):
    return "/dev/shm" + quillet.block_object_name(channel)


# A still pattern: every frame the writer writes is the same picture.
@pytest.mark.parametrize("width,height", [(320, 240), (7, 5)], ids=["320x240", "odd-size"])
def test_c_writer_frames_come_out_exact_and_upright(channel, tmp_path, width, height):
    reference = tmp_path / "reference.rgba"
    result = gst_launch("videotestsrc", "num-buffers=1", "pattern=checkers-8", "!", CAPS % (width, height), "!",
                        "filesink", "location=" + str(reference))
    assert result.returncode == 0, result.stderr
    taken = tmp_path / "taken.rgba"
    # quilletsink (the C writer) and quilletsrc on one channel, in one pipeline.
    result = gst_launch("videotestsrc", "is-live=true", "num-buffers=60", "pattern=checkers-8", "!",
                        CAPS % (width, height) + ",framerate=30/1", "!", "quilletsink", "channel=" + channel,
                        "quilletsrc", "channel=" + channel, "num-buffers=3", "!", "filesink",
                        "location=" + str(taken))
    assert result.returncode == 0, result.stderr
    assert taken.read_bytes() == reference.read_bytes() * 3


def test_demo_companion_frames_come_out_exact_and_upright(channel, tmp_path):
    """The companion the plug-in starts, drawing its fixed pattern, read by quilletsrc; the block's
    own bytes, read here and turned over, are the reference."""
    width, height = 64, 48
    companion = subprocess.Popen(
        [os.environ["QUILLET_DEMO_COMPANION"], "--pattern", "test", "--sizes", "%dx%d:60" % (width, height),
         "--fps", "30", "4", str(os.getpid()), channel],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        source = Source(channel, tmp_path, buffers=2)
        status, stderr = source.wait()
        assert status == 0, stderr
        with open(_shm_path(channel), "rb") as block:
            stored = os.pread(block.fileno(), width * height * 4, quillet.block_format.PIXEL_OFFSET)
    finally:
        companion.terminate()
        companion.wait(timeout=PATIENCE_S)
    row = width * 4
    upright = b"".join(stored[y * row:(y + 1) * row] for y in reversed(range(height)))
    assert upright != stored, "the pattern must tell top from bottom"
    assert source.taken() == upright * 2


def test_python_writer_frames_one_buffer_each_with_size_changes(channel, tmp_path):
    frames = [(4, 3, pattern(4, 3, 1)), (4, 3, pattern(4, 3, 2)), (6, 2, pattern(6, 2, 3)),
              (1, 9, pattern(1, 9, 4)), (6, 2, pattern(6, 2, 5))]
    with quillet.FrameWriter(channel) as writer:
        source = Source(channel, tmp_path, buffers=len(frames))
        expected = b""
        for width, height, pixels in frames:
            writer.write(width, height, pixels)
            expected += pixels
            # The next frame only once this one came out: none is skipped, none comes twice.
            assert source.wait_for_bytes(len(expected)) == expected
        status, stderr = source.wait()
    assert status == 0, stderr
    assert source.taken() == expected


@pytest.mark.parametrize("ending", ["first-frame", "sigterm"])
def test_a_channel_that_is_not_there_yet_is_waited_for_without_making_its_block(channel, tmp_path, ending):
    # A source that made the block would own the channel's name, and leave it behind.
    source = Source(channel, tmp_path, buffers=1)
    time.sleep(1.0)
    assert source.running()
    assert not os.path.lexists(_shm_path(channel)), "the source made the block"
    if ending == "sigterm":
        stderr = source.finish()
        assert not os.path.lexists(_shm_path(channel)), stderr
        assert "WARNING" not in stderr, stderr
        return
    with quillet.FrameWriter(channel) as writer:
        writer.write(3, 2, pattern(3, 2, 9))
        status, stderr = source.wait()
    assert status == 0, stderr
    assert source.taken() == pattern(3, 2, 9)
    assert "WARNING" not in stderr, stderr
    assert not os.path.lexists(_shm_path(channel)), "the source kept the block"


def _recreate(channel):
    os.unlink(_shm_path(channel))


def _fifo(channel):
    os.unlink(_shm_path(channel))
    os.mkfifo(_shm_path(channel), 0o600)


def _shrink(channel):
    os.truncate(_shm_path(channel), 4096)


def _another_users(channel):
    """A whole block with a frame in it, readable by all, but another user's: nothing of it is taken."""
    path = _shm_path(channel)
    os.unlink(path)
    descriptor = os.open(path, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o644)
    try:
        os.ftruncate(descriptor, quillet.block_format.BLOCK_SIZE)
        os.pwrite(descriptor, pattern(2, 2, 7), quillet.block_format.PIXEL_OFFSET)
        os.pwrite(descriptor, b"900|quillet|2|2|rgba|frame\0", 0)
        os.fchown(descriptor, 65534, 65534)
    finally:
        os.close(descriptor)


@pytest.mark.parametrize("tamper,warned", [
    (_recreate, False), (_fifo, True), (_shrink, True),
    pytest.param(_another_users, True,
                 marks=pytest.mark.skipif(os.geteuid() != 0, reason="only root can give a block to another user")),
], ids=["recreated", "fifo-at-the-name", "shrunk", "another-users-block"])
def test_pipeline_keeps_running_and_shows_the_next_good_frame(channel, tmp_path, tamper, warned):
    first = pattern(5, 4, 1)
    with quillet.FrameWriter(channel) as writer:
        source = Source(channel, tmp_path)
        writer.write(5, 4, first)
        source.wait_for_bytes(len(first))
        tamper(channel)
        if warned:
            _wait_for(lambda: "WARNING: from element" in source.stderr(), "the source to warn")
        else:
            time.sleep(0.5)  # the source finds the name empty, and waits without making a block
            assert not os.path.lexists(_shm_path(channel)), "the source made a block"
        assert source.running()
    # Whatever stands at the name goes; a writer makes the block anew, as a companion restarted would.
    path = _shm_path(channel)
    if os.path.lexists(path):
        os.unlink(path)
    second = pattern(3, 3, 2)
    with quillet.FrameWriter(channel) as writer:
        writer.write(3, 3, second)
        taken = source.wait_for_bytes(len(first) + len(second))
        stderr = source.finish()
    assert taken == first + second
    # One warning for a refusal that lasts, none for a block made anew.
    assert stderr.count("WARNING: from element") == (1 if warned else 0), stderr


def test_framerate_repeats_the_last_frame_of_a_still_channel(channel, tmp_path):
    still = pattern(2, 2, 7)
    with quillet.FrameWriter(channel) as writer:
        writer.write(2, 2, still)
        source = Source(channel, tmp_path, "framerate=50/1", buffers=10)
        status, stderr = source.wait()
    assert status == 0, stderr
    assert source.taken() == still * 10


def test_synchronised_sink_gets_a_live_latency_it_can_keep(channel):
    """A sink that syncs to the clock asks the live source its latency: a maximum below the
    sink's own deadline would make gst-launch warn that the pipeline is built wrong."""
    with quillet.FrameWriter(channel) as writer:
        process = subprocess.Popen(["gst-launch-1.0", "quilletsrc", "channel=" + channel, "num-buffers=5", "!",
                                    "fakesink", "sync=true"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   env=gst_environment())
        deadline = time.monotonic() + PATIENCE_S
        frame = 0
        while process.poll() is None and time.monotonic() < deadline:
            writer.write(4, 2, pattern(4, 2, frame))
            frame += 1
            time.sleep(0.02)
        if process.poll() is None:
            process.kill()
        output = process.communicate(timeout=PATIENCE_S)[0]
    assert process.returncode == 0, output
    assert "WARNING" not in output, output


def test_gst_inspect_documents_the_element():
    result = subprocess.run(["gst-inspect-1.0", "quilletsrc"], capture_output=True, text=True,
                            env=gst_environment(), timeout=60)
    assert result.returncode == 0, result.stderr
    for text in ("channel", "framerate", "do-timestamp", "format: RGBA", "autovideosink", "filesink",
                 "quilletsink"):
        assert text in result.stdout, text


def test_no_channel_fails_the_pipeline_with_a_message():
    result = gst_launch("quilletsrc", "num-buffers=1", "!", "fakesink")
    assert result.returncode != 0
    assert "No channel set" in result.stderr


def _make_block(channel):
    """An empty block at the channel's name, as its writer makes it."""
    descriptor = os.open(_shm_path(channel), os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o600)
    try:
        os.ftruncate(descriptor, quillet.block_format.BLOCK_SIZE)
    finally:
        os.close(descriptor)


def _write_raw(channel, header, pixels):
    """Pixels, then the header, straight into the block, as a writer of any kind would."""
    with open(_shm_path(channel), "r+b") as block:
        block.seek(1024)
        block.write(pixels)
        block.flush()
        block.seek(0)
        block.write(header.encode() + b"\0")


def _buffer_times(output):
    """The pts of every buffer fakesink told of, in nanoseconds."""
    times = []
    for match in re.finditer(r"pts: (\d+):(\d\d):(\d\d)\.(\d{9})", output):
        hours, minutes, seconds, nanoseconds = (int(group) for group in match.groups())
        times.append(((hours * 60 + minutes) * 60 + seconds) * 1_000_000_000 + nanoseconds)
    return times


@pytest.mark.parametrize("do_timestamp", [False, True], ids=["writers-stamp", "do-timestamp"])
def test_buffers_are_timed_by_the_writers_stamp_unless_told_otherwise(channel, tmp_path, do_timestamp):
    log = tmp_path / "log.txt"
    with open(log, "w") as output:
        process = subprocess.Popen(["gst-launch-1.0", "-v", "quilletsrc", "channel=" + channel, "num-buffers=3",
                                    "do-timestamp=%s" % str(do_timestamp).lower(),
                                    "!", "fakesink", "silent=false", "sync=false"],
                                   stdout=output, stderr=subprocess.STDOUT, env=gst_environment())
        try:
            _make_block(channel)
            pixels = pattern(2, 2, 3)
            # A writer of today's: timed when taken.
            _write_raw(channel, "1|quillet|2|2|rgba|frame", pixels)
            _wait_for(lambda: len(_buffer_times(log.read_text())) >= 1, "the first buffer")
            time.sleep(0.5)  # the stamps below lie in the pipeline's past, after its start
            written = quillet.clock_ns() - 400_000_000
            _write_raw(channel, "2|quillet|2|2|rgba|frame|writing=0|written=%d" % written, pixels)
            _wait_for(lambda: len(_buffer_times(log.read_text())) >= 2, "the second buffer")
            _write_raw(channel, "3|quillet|2|2|rgba|frame|writing=0|written=%d" % (written + 250_000_000), pixels)
            assert process.wait(timeout=PATIENCE_S) == 0, log.read_text()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    first, second, third = _buffer_times(log.read_text())[:3]
    assert first < second < third
    if do_timestamp:
        # Timed by the clock when taken: the third frame came at once after the second.
        assert third - second < 150_000_000
    else:
        # Taken at once, but timed when the writer says it finished each frame.
        assert third - second == pytest.approx(250_000_000, abs=1_000_000)


# Writers' stamps that do not move forward, each a frame's age in seconds when it is written: the
# buffers' times still go strictly forward. Stamps from before the pipeline started all come to its
# start, the one time a repeat is exact.
STAMPS_NOT_MOVING_ON = {
    "repeated": [0.4, "same", "same"],
    "going-back": [0.2, 0.5, 0.9],
    "before-the-pipeline-started": [30.0, 31.0, "same"],
}


@pytest.mark.parametrize("case", list(STAMPS_NOT_MOVING_ON))
def test_buffer_times_go_forward_when_the_writers_stamps_do_not(channel, tmp_path, case):
    log = tmp_path / "log.txt"
    with open(log, "w") as output:
        process = subprocess.Popen(["gst-launch-1.0", "-v", "quilletsrc", "channel=" + channel, "num-buffers=3",
                                    "!", "fakesink", "silent=false", "sync=false"],
                                   stdout=output, stderr=subprocess.STDOUT, env=gst_environment())
        try:
            _make_block(channel)
            pixels = pattern(2, 2, 3)
            time.sleep(0.5)  # stamps less than this old lie after the pipeline's start
            written = None
            for sequence, age in enumerate(STAMPS_NOT_MOVING_ON[case], start=1):
                if age != "same":
                    written = quillet.clock_ns() - int(age * 1_000_000_000)
                _write_raw(channel, "%d|quillet|2|2|rgba|frame|writing=0|written=%d" % (sequence, written), pixels)
                _wait_for(lambda: len(_buffer_times(log.read_text())) >= sequence, "buffer %d" % sequence)
            assert process.wait(timeout=PATIENCE_S) == 0, log.read_text()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
    first, second, third = _buffer_times(log.read_text())[:3]
    assert first < second < third, log.read_text()


EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "gstreamer")


def _free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _udp_port_bound(port):
    """Whether a socket is bound to 127.0.0.1:port, by the kernel's table."""
    with open("/proc/net/udp") as table:
        return any(line.split()[1] == "0100007F:%04X" % port for line in table.readlines()[1:])


def test_bridge_example_carries_a_channel_into_a_second_block_over_loopback(tmp_path):
    near = "{pytest-bridge-near-%d}" % os.getpid()
    far = "{pytest-bridge-far-%d}" % os.getpid()
    port = str(_free_udp_port())
    environment = dict(gst_environment(), QUILLET_BRIDGE_ADDRESS="127.0.0.1")
    script = os.path.join(EXAMPLES, "bridge.sh")
    reader = PluginReader(far, tmp_path)  # the far side's source, holding its block
    log = open(tmp_path / "bridge.txt", "w")
    sides = [subprocess.Popen(["sh", script, "receive", far, port], stdout=log, stderr=subprocess.STDOUT,
                              env=environment)]
    try:
        # Datagrams sent before the receiver listens are lost, the caps in the first with them.
        _wait_for(lambda: _udp_port_bound(int(port)) or sides[0].poll() is not None, "the receiver to listen")
        sides.append(subprocess.Popen(["sh", script, "send", near, "127.0.0.1", port], stdout=log,
                                      stderr=subprocess.STDOUT, env=environment))
        with quillet.FrameWriter(near) as writer:
            # Sizes change on the way: the caps travel with the frames.
            for width, height, seed in [(8, 6, 1), (5, 3, 2), (64, 48, 3)]:
                pixels = pattern(width, height, seed)
                writer.write(width, height, pixels)
                _wait_for(lambda: reader.read() == (width, height, pixels) or
                          any(side.poll() is not None for side in sides), "the frame in the far block")
                assert all(side.poll() is None for side in sides), (tmp_path / "bridge.txt").read_text()
    finally:
        _interrupt(*sides)
        log.close()
        reader.close()
    assert [side.returncode for side in sides] == [0, 0], (tmp_path / "bridge.txt").read_text()


class VirtualScreen:
    """An X server of its own in memory (Xvfb), on a display number it picks, reached through its
    local socket only. It does not reset when its last client leaves (as after each screenshot):
    a client connecting during a reset is turned away."""

    WIDTH, HEIGHT = 320, 240

    def __init__(self):
        ready, told = os.pipe()
        environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
        self._process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(told), "-nolisten", "tcp", "-noreset", "-screen", "0",
             "%dx%dx24" % (self.WIDTH, self.HEIGHT)],
            pass_fds=(told,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
        os.close(told)
        with os.fdopen(ready) as answer:
            number = answer.readline().strip()  # written once the server takes clients
        assert number.isdigit(), "Xvfb did not start"
        self.display = ":" + number

    def picture(self, tmp_path):
        """The whole screen as RGBA rows, top first."""
        shot = tmp_path / "screen.rgba"
        result = gst_launch("ximagesrc", "display-name=" + self.display, "use-damage=false", "num-buffers=1", "!",
                            "videoconvert", "!", CAPS % (self.WIDTH, self.HEIGHT), "!",
                            "filesink", "location=" + str(shot))
        assert result.returncode == 0, result.stderr
        return shot.read_bytes()

    def close(self):
        self._process.terminate()
        self._process.wait(timeout=PATIENCE_S)


def _rows_of(picture, colour, width):
    """The rows of a picture holding the colour, and how many pixels of it there are."""
    rows, count = set(), 0
    for offset in range(0, len(picture), 4):
        if picture[offset:offset + 4] == colour:
            rows.add(offset // 4 // width)
            count += 1
    return rows, count


def test_watch_example_shows_the_channel_upright_in_a_window(channel, tmp_path):
    top, bottom = bytes([200, 30, 40, 255]), bytes([20, 60, 210, 255])
    width, height = 64, 48
    screen = VirtualScreen()
    log = open(tmp_path / "watch.txt", "w")
    process = None
    try:
        with quillet.FrameWriter(channel) as writer:
            writer.write(width, height, top * (width * height // 2) + bottom * (width * height // 2))
            process = subprocess.Popen(["sh", os.path.join(EXAMPLES, "watch.sh"), channel], stdout=log,
                                       stderr=subprocess.STDOUT, env=dict(gst_environment(), DISPLAY=screen.display))
            seen = {}

            def shown():
                picture = screen.picture(tmp_path)
                seen["top"], seen["bottom"] = _rows_of(picture, top, screen.WIDTH), _rows_of(picture, bottom,
                                                                                              screen.WIDTH)
                return seen["top"][1] > 0 and seen["bottom"][1] > 0 or process.poll() is not None

            _wait_for(shown, "the channel's picture on the screen")
            assert process.poll() is None, (tmp_path / "watch.txt").read_text()
        (top_rows, top_count), (bottom_rows, bottom_count) = seen["top"], seen["bottom"]
        # The window holds the frame at its own size: each half whole, and the top half above.
        assert (top_count, bottom_count) == (width * height // 2,) * 2
        assert len(top_rows) == len(bottom_rows) == height // 2 and max(top_rows) + 1 == min(bottom_rows)
    finally:
        if process is not None:
            _interrupt(process)
        log.close()
        screen.close()


def test_record_example_writes_a_playable_file_of_the_channel(channel, tmp_path):
    recording = tmp_path / "channel.webm"
    colour = bytes([200, 40, 90, 255])
    with quillet.FrameWriter(channel) as writer:
        writer.write(64, 48, colour * (64 * 48))
        process = subprocess.Popen(["sh", os.path.join(EXAMPLES, "record.sh"), channel, str(recording), "30"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   env=gst_environment())
        try:
            # A still channel repeated at 30 frames a second: the file grows without new frames.
            _wait_for(lambda: recording.exists() and recording.stat().st_size > 2000, "the recording to grow")
        finally:
            process.send_signal(signal.SIGINT)  # as Ctrl+C: the end of the stream closes the file
            output, _ = process.communicate(timeout=PATIENCE_S)
    assert process.returncode == 0, output
    decoded = tmp_path / "decoded.rgba"
    result = gst_launch("filesrc", "location=" + str(recording), "!", "matroskademux", "!", "vp8dec", "!",
                        "videoconvert", "!", CAPS % (64, 48), "!", "filesink", "location=" + str(decoded))
    assert result.returncode == 0, result.stderr
    pixels = decoded.read_bytes()
    assert len(pixels) >= 64 * 48 * 4 and len(pixels) % (64 * 48 * 4) == 0
    # Lossy, but the colour of the channel.
    for channel_index, expected in enumerate(colour[:3]):
        values = pixels[channel_index::4]
        assert abs(sum(values) / len(values) - expected) < 12, (channel_index, sum(values) / len(values))
