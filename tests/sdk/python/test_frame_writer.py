"""quillet.FrameWriter, checked by the plug-in's reader and by quillet-inspect."""

import array
import errno
import fcntl
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys

import pytest

import contract_cases
import quillet
from quillet import frame_writer, shared_block
from conftest import PluginReader, block_exists, block_header, inspect, pattern, read_once

try:
    import numpy
except ImportError:
    numpy = None


@pytest.mark.parametrize("width,height", [(1, 1), (3, 2), (640, 360), (1920, 1080)],
                         ids=["one-pixel", "three-by-two", "640x360", "full-hd"])
def test_reader_shows_the_picture_upright(channel, tmp_path, width, height):
    picture = pattern(width, height)
    with quillet.FrameWriter(channel) as writer:
        writer.write(width, height, picture)
        assert read_once(channel, tmp_path) == (width, height, picture)


def _padded(picture, width, height, stride):
    row = width * 4
    return b"".join(picture[y * row:(y + 1) * row] + b"\xEE" * (stride - row) for y in range(height))


BYTES_LIKE = {
    "bytes": lambda picture, w, h: {"rgba": picture},
    "bytearray": lambda picture, w, h: {"rgba": bytearray(picture)},
    "memoryview": lambda picture, w, h: {"rgba": memoryview(picture)},
    "array-of-words": lambda picture, w, h: {"rgba": array.array("I", picture)},
    "padded-rows": lambda picture, w, h: {"rgba": _padded(picture, w, h, w * 4 + 12),
                                          "stride": w * 4 + 12},
    "numpy": lambda picture, w, h: {"rgba": numpy.frombuffer(picture, numpy.uint8).reshape(h, w, 4)},
}


@pytest.mark.parametrize("kind", list(BYTES_LIKE))
def test_any_bytes_like_object_is_taken(channel, tmp_path, kind):
    if kind == "numpy" and numpy is None:
        pytest.skip("NumPy is not installed")
    width, height = 5, 4
    picture = pattern(width, height, seed=3)
    with quillet.FrameWriter(channel) as writer:
        writer.write(width, height, **BYTES_LIKE[kind](picture, width, height))
        assert read_once(channel, tmp_path) == (width, height, picture)


def test_header_names_sequence_size_and_block_is_private(channel):
    with quillet.FrameWriter(channel) as writer:
        writer.write(3, 2, pattern(3, 2))
        writer.write(4, 2, pattern(4, 2))
        header = block_header(writer.object_name)
        report = inspect(channel)
    assert re.fullmatch(rb"1\|quillet\|4\|2\|rgba\|frame\|writing=0\|written=[0-9]{1,19}", header), header
    assert "sequence 1, width 4, height 2" in report, report
    assert "mode:     0600" in report, report
    assert "size:     8388608 bytes" in report, report


def test_restarted_writer_continues_the_sequence_while_the_reader_holds_the_block(channel, tmp_path):
    reader = PluginReader(channel, tmp_path)
    with quillet.FrameWriter(channel) as first:
        for _ in range(3):
            first.write(2, 2, pattern(2, 2))
    with quillet.FrameWriter(channel) as second:
        assert second.sequence == 2
        second.write(3, 3, pattern(3, 3, seed=9))
        assert "sequence 3, width 3, height 3" in inspect(channel)
        assert reader.read() == (3, 3, pattern(3, 3, seed=9))
    reader.close()


def test_block_outlives_the_writer_while_the_reader_holds_it(channel, tmp_path):
    reader = PluginReader(channel, tmp_path)
    assert reader.first[:2] == (0, 0), "an empty block shows nothing"
    writer = quillet.FrameWriter(channel)
    writer.write(2, 3, pattern(2, 3))
    writer.close()
    assert block_exists(writer.object_name)
    assert reader.read() == (2, 3, pattern(2, 3))
    reader.close()
    assert not block_exists(writer.object_name), "the last holder removes the name"


def test_writer_that_closes_last_removes_the_name(channel, tmp_path):
    writer = quillet.FrameWriter(channel)
    writer.write(1, 1, b"\1\2\3\4")
    assert read_once(channel, tmp_path)[:2] == (1, 1)
    assert block_exists(writer.object_name), "the writer still holds it"
    writer.close()
    assert not block_exists(writer.object_name)
    writer.close()  # a second close does nothing


def test_a_removed_name_is_made_again_on_the_next_write(channel, tmp_path, monkeypatch):
    monkeypatch.setattr(frame_writer, "NAME_RECHECK_SECONDS", 0.0)
    with quillet.FrameWriter(channel) as writer:
        writer.write(2, 2, pattern(2, 2))
        os.unlink("/dev/shm" + writer.object_name)
        writer.write(2, 2, pattern(2, 2, seed=5))
        assert read_once(channel, tmp_path) == (2, 2, pattern(2, 2, seed=5))


BAD_FRAMES = {
    "zero-width": ((0, 2, b""), ValueError),
    "zero-height": ((2, 0, b""), ValueError),
    "negative-width": ((-2, 2, b""), ValueError),
    "beyond-the-block": ((2048, 1024, bytes(2048 * 1024 * 4)), ValueError),
    "too-few-bytes": ((2, 2, bytes(15)), ValueError),
    "too-many-bytes": ((2, 2, bytes(17)), ValueError),
    "stride-shorter-than-a-row": ((2, 2, bytes(16), 7), ValueError),
    "too-few-bytes-for-stride": ((2, 2, bytes(19), 12), ValueError),
    "not-bytes-like": ((1, 1, 1234), TypeError),
    "text-not-bytes": ((1, 1, "abcd"), TypeError),
    "float-width": ((1.0, 1, b"1234"), TypeError),
    "not-contiguous": ((1, 2, memoryview(bytes(16))[::2]), ValueError),
}


@pytest.mark.parametrize("case", list(BAD_FRAMES))
def test_bad_frames_are_refused_and_leave_the_block_alone(channel, case):
    arguments, error = BAD_FRAMES[case]
    with quillet.FrameWriter(channel) as writer:
        writer.write(1, 1, b"\1\2\3\4")
        before = block_header(writer.object_name)
        with pytest.raises(error):
            writer.write(*arguments)
        assert writer.sequence == 0
        assert block_header(writer.object_name) == before, "not even a mark is written"
        assert before.startswith(b"0|quillet|1|1|rgba|frame|writing=0|")


# Besides the contract's refused channels: what only a Python caller can pass.
BAD_CHANNELS = {
    "not-text": (None, TypeError),
    "lone-surrogate-in-str": ("\udc80", ValueError),
}


@pytest.mark.parametrize("case", list(BAD_CHANNELS))
def test_bad_channels_are_refused(case):
    channel, error = BAD_CHANNELS[case]
    with pytest.raises(error):
        quillet.FrameWriter(channel)


@pytest.mark.parametrize("row", contract_cases.rows("names.json", "encode"))
def test_writer_opens_the_contracts_block_or_refuses_the_channel(row):
    channel = contract_cases.text(row["channel"])
    if "error" in row:
        with pytest.raises(ValueError):
            quillet.FrameWriter(channel)
        return
    with quillet.FrameWriter(channel) as writer:
        assert writer.object_name == contract_cases.text(row["object_name"])
        assert block_exists(writer.object_name)


def test_longest_channel_the_system_takes_works(tmp_path):
    channel = ("{%d}" % os.getpid()).ljust(255 - len("PCQuillet"), "x")
    with quillet.FrameWriter(channel) as writer:
        writer.write(1, 1, b"\1\2\3\4")
        assert len(writer.object_name) == 256


def test_write_after_close_is_refused(channel):
    writer = quillet.FrameWriter(channel)
    writer.close()
    with pytest.raises(ValueError):
        writer.write(1, 1, b"\1\2\3\4")


def _plant(object_name, size, mode):
    from _posixshmem import shm_open
    fd = shm_open(object_name, os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)
    os.fchmod(fd, mode)
    os.ftruncate(fd, size)
    return fd


def _remove(object_name):
    from _posixshmem import shm_unlink
    try:
        shm_unlink(object_name)
    except FileNotFoundError:
        pass


# A block found at the name, as the C++ writer's mode and owner rows: only the owner may write it.
FOUND_BLOCKS = {
    "private": (0o600, False, None),
    "group-reads": (0o640, False, None),
    "all-read": (0o644, False, None),
    "group-writes": (0o660, False, "writable by group or others"),
    "others-write": (0o602, False, "writable by group or others"),
    "all-write": (0o666, False, "writable by group or others"),
    "another-users": (0o600, True, "owned by user"),
}


@pytest.mark.parametrize("case", list(FOUND_BLOCKS))
def test_a_block_found_at_the_name_is_used_only_when_no_one_else_may_write_it(channel, tmp_path, case):
    mode, another_owner, refusal = FOUND_BLOCKS[case]
    name = quillet.block_object_name(channel)
    fd = _plant(name, quillet.BLOCK_SIZE, mode)
    try:
        if another_owner:
            if os.geteuid() != 0:
                pytest.skip("only root can give an object to another user")
            os.fchown(fd, pwd.getpwnam("nobody").pw_uid, -1)
        if refusal:
            with pytest.raises(OSError, match=refusal):
                quillet.FrameWriter(channel)
            assert os.stat("/dev/shm" + name).st_mode & 0o7777 == mode, "left as it was found"
        else:
            with quillet.FrameWriter(channel) as writer:
                writer.write(2, 1, pattern(2, 1))
                assert read_once(channel, tmp_path) == (2, 1, pattern(2, 1))
    finally:
        os.close(fd)
        _remove(name)


def _put_at_name(object_name, replacement):
    """Leaves the name as `replacement` says, as a misbehaving or hostile program might."""
    path = "/dev/shm" + object_name
    _remove(object_name)
    if replacement == "recreated":
        os.close(_plant(object_name, quillet.BLOCK_SIZE, 0o600))
    elif replacement == "fifo":
        os.mkfifo(path, 0o600)
    elif replacement == "symlink":
        os.close(_plant(object_name + "-target", quillet.BLOCK_SIZE, 0o600))
        os.symlink("/dev/shm" + object_name + "-target", path)
    elif replacement == "directory":
        os.mkdir(path, 0o700)
    elif replacement == "socket":
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as bound:
            bound.bind(path)


def _clear_name(object_name):
    path = "/dev/shm" + object_name
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)
    _remove(object_name + "-target")


# What may come to stand at the name, as the C++ block's rows, and whether a writer opening the
# name afterwards takes it (a new block, or a proper one of this user's) or refuses it.
NAME_REPLACEMENTS = {
    "removed": True,
    "recreated": True,
    "fifo": False,
    "symlink": False,
    "directory": False,
    "socket": False,
}


@pytest.mark.parametrize("replacement", list(NAME_REPLACEMENTS))
def test_a_holder_notices_what_replaced_its_name_and_leaves_it_be(channel, replacement):
    name = quillet.block_object_name(channel)
    try:
        holder = shared_block.SharedBlock.create_or_open(name, quillet.BLOCK_SIZE)
        assert holder.name_refers_to_it()
        _put_at_name(name, replacement)
        assert not holder.name_refers_to_it()
        holder.close()
        assert replacement == "removed" or os.path.lexists("/dev/shm" + name), \
            "the old holder removed what it does not hold"
        if NAME_REPLACEMENTS[replacement]:
            reopened = shared_block.SharedBlock.create_or_open(name, quillet.BLOCK_SIZE)
            assert reopened.name_refers_to_it()
            reopened.close()
        else:
            with pytest.raises(OSError):
                shared_block.SharedBlock.create_or_open(name, quillet.BLOCK_SIZE)
    finally:
        _clear_name(name)


@pytest.mark.parametrize("replacement", list(NAME_REPLACEMENTS))
def test_a_name_replaced_while_the_writer_opens_it_is_looked_at_again(channel, monkeypatch, replacement):
    """The last holder may remove the name between an opener's open and its lock; the opener must
    not keep the block that is no longer named, where no reader would see its frames."""
    name = quillet.block_object_name(channel)
    os.close(_plant(name, quillet.BLOCK_SIZE, 0o600))
    real_flock = fcntl.flock
    replaced = []

    def flock_after_the_name_changed(fd, operation):
        if not replaced:
            replaced.append(True)
            _put_at_name(name, replacement)
        return real_flock(fd, operation)

    monkeypatch.setattr(fcntl, "flock", flock_after_the_name_changed)
    try:
        if NAME_REPLACEMENTS[replacement]:
            with quillet.FrameWriter(channel) as writer:
                writer.write(2, 1, pattern(2, 1))
                assert block_header(name).startswith(b"0|quillet|2|1|")
        else:
            with pytest.raises(OSError):
                quillet.FrameWriter(channel)
        assert replaced, "the name was replaced under the opener"
    finally:
        monkeypatch.undo()
        _clear_name(name)


def test_block_whose_creator_died_before_sizing_it_is_sized(channel, tmp_path):
    name = quillet.block_object_name(channel)
    os.close(_plant(name, 0, 0o600))
    with quillet.FrameWriter(channel) as writer:
        assert os.stat("/dev/shm" + name).st_size == quillet.BLOCK_SIZE
        writer.write(2, 1, pattern(2, 1))
        assert read_once(channel, tmp_path) == (2, 1, pattern(2, 1))


def test_name_held_by_a_fifo_is_refused_without_waiting(channel):
    path = "/dev/shm" + quillet.block_object_name(channel)
    os.mkfifo(path, 0o600)
    try:
        with pytest.raises(OSError, match="not a memory object"):
            quillet.FrameWriter(channel)
    finally:
        os.unlink(path)


def test_block_too_small_is_not_written_nor_grown(channel):
    name = quillet.block_object_name(channel)
    os.close(_plant(name, 4096, 0o600))
    try:
        with quillet.FrameWriter(channel) as writer:
            with pytest.raises(OSError) as raised:
                writer.write(1, 1, b"\1\2\3\4")
            assert raised.value.errno == errno.ENOSPC
            assert os.stat("/dev/shm" + name).st_size == 4096
    finally:
        _remove(name)


def test_pip_installs_the_module(tmp_path):
    # A copy, so the build leaves nothing behind in the source tree.
    source = tmp_path / "source"
    shutil.copytree(os.path.join(os.path.dirname(quillet.__file__), os.pardir), source,
                    ignore=shutil.ignore_patterns("__pycache__"))
    subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps",
                    "--no-index", "--target", str(tmp_path / "site"), source],
                   check=True, capture_output=True, env=dict(os.environ, PIP_ROOT_USER_ACTION="ignore"))
    result = subprocess.run([sys.executable, "-c", "import quillet; print(quillet.__file__)"],
                            cwd=tmp_path, env={"PYTHONPATH": str(tmp_path / "site")},
                            capture_output=True, text=True, check=True)
    assert result.stdout.startswith(str(tmp_path / "site"))


_NO_SPACE_SCRIPT = """
import subprocess, sys
import quillet
channel = sys.argv[1]
try:
    quillet.FrameWriter(channel)
    sys.exit("opened with no space")
except quillet.NoSpace as error:
    if "no space left for the frame block (shared memory is full)" not in str(error):
        sys.exit("not said: %s" % error)
subprocess.run(["mount", "-o", "remount,size=16m", "/dev/shm"], check=True)
with quillet.FrameWriter(channel) as writer:
    writer.write(1, 1, b"\\xff\\x00\\x00\\xff")
"""


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"),
                    reason="only root can mount a small /dev/shm of its own (unshare -m)")
def test_full_shared_memory_is_told_as_such_and_a_later_open_succeeds(channel):
    # A /dev/shm of 4 MiB in a mount namespace of its own: the machine's is not filled.
    result = subprocess.run(
        ["unshare", "-m", "sh", "-c",
         'mount --make-rprivate / && mount -t tmpfs -o size=4m,mode=1777 tmpfs /dev/shm && exec "$@"', "sh",
         sys.executable, "-c", _NO_SPACE_SCRIPT, channel],
        capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
