"""Readers that are not the module's own code: the plug-in's frame reader and quillet-inspect."""

import itertools
import os
import subprocess

import pytest

_channel_numbers = itertools.count()


def _program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.fail("%s is not set; run these tests through ctest" % variable)
    return path


@pytest.fixture
def channel():
    """A channel no other test uses."""
    return "{pytest-%d-%d}" % (os.getpid(), next(_channel_numbers))


def block_exists(object_name):
    return os.path.exists("/dev/shm" + object_name)


def block_header(object_name):
    """The block's header text now, up to its NUL, read straight from the shared memory."""
    with open("/dev/shm" + object_name, "rb") as block:
        header = block.read(1024)
    end = header.find(b"\0")
    assert end >= 0, "the header has no NUL: %r" % header
    return header[:end]


def pattern(width, height, seed=1):
    """A picture whose every byte tells its place, so a wrong row or offset shows."""
    return bytes((i * 7 + seed + i // (width * 4)) & 0xFF for i in range(width * height * 4))


def _mark(line):
    """The probe's mark line as a dict: {"mark": "whole"|"writing"|"none", "written": NS, ...}."""
    words = line.split()
    assert words[:1] == ["mark"] and len(words) % 2 == 0, "the reader said %r" % line
    said = {"mark": words[1]}
    said.update((key, int(value)) for key, value in zip(words[2::2], words[3::2]))
    return said


class PluginReader:
    """The plug-in's reader, holding the block open until `close`. After each read, `mark` is what
    the block's header says of its writer: {"mark": "whole"|"writing"|"none"} with "written" and
    "captured" when the header has those stamps."""

    def __init__(self, channel, tmp_path):
        self._picture = tmp_path / ("picture-%s.rgba" % next(_channel_numbers))
        self._process = subprocess.Popen(
            [_program("QUILLET_READ_PROBE"), channel, str(self._picture), "--hold"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.first = self._answer()

    def read(self):
        self._process.stdin.write("poll\n")
        self._process.stdin.flush()
        return self._answer()

    def close(self):
        self._process.stdin.close()
        assert self._process.wait(timeout=30) == 0

    def _answer(self):
        line = self._process.stdout.readline().split()
        assert line[:1] == ["frame"], "the reader said %r" % line
        self.mark = _mark(self._process.stdout.readline())
        return int(line[1]), int(line[2]), self._picture.read_bytes()


def read_once(channel, tmp_path):
    """(width, height, upright RGBA) as a source would show the block now."""
    reader = PluginReader(channel, tmp_path)
    reader.close()
    return reader.first


def inspect(channel):
    """quillet-inspect's report of the block."""
    result = subprocess.run([_program("QUILLET_INSPECT"), channel], capture_output=True, text=True,
                            timeout=30)
    return result.stdout + result.stderr


def gst_environment():
    """The environment for GStreamer programs that load quilletsink."""
    environment = dict(os.environ, GST_PLUGIN_PATH=_program("QUILLET_GST_PLUGIN_PATH"))
    preload = os.environ.get("QUILLET_SANITIZER_PRELOAD")
    if preload:
        # A sanitized plug-in loaded into an uninstrumented program needs the runtime first.
        environment.update(LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")
    return environment


def gst_launch(*pipeline):
    """Runs gst-launch-1.0 on the pipeline's words; the finished process."""
    return subprocess.run(["gst-launch-1.0", "-q"] + list(pipeline), capture_output=True, text=True,
                          env=gst_environment(), timeout=60)
