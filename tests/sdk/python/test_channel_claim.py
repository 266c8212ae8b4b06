"""The module's channel claim, and its pairing with the C library's: a C and a Python companion on
one channel exclude each other. Claims are kept in a claim folder made for each test."""

import os
import pwd
import signal
import subprocess
import sys
import threading
import time

import pytest

import quillet
from quillet.channel_claim import claim_file_name
from quillet.claim_folder import open_claim_folder

OTHER_USER = "quillet-other"


@pytest.fixture
def claim_folder(tmp_path, monkeypatch):
    """The test's claim folder, the first place a companion keeps its claims (children inherit it)."""
    folder = tmp_path / "claims"
    folder.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(folder))
    return folder


def other_user():
    """(uid, gid) of the other user, made when missing; skips without root."""
    if os.geteuid() != 0:
        pytest.skip("acting as another user needs root")
    for attempt in range(50):
        try:
            entry = pwd.getpwnam(OTHER_USER)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            if attempt == 0:
                subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                OTHER_USER], capture_output=True)
            time.sleep(0.1)
    pytest.skip("the user %s could not be made (useradd)" % OTHER_USER)


class Holder:
    """A companion in a process of its own holding `channel`'s claim: "python" through the module,
    "c" through the library (the claim probe). Lets go when told, or is ended."""

    _PYTHON = ("import sys, quillet\n"
               "claim = quillet.claim_channel(sys.argv[1], wait=0)\n"
               "print('claimed', flush=True)\n"
               "sys.stdin.read()\n"
               "if sys.argv[2] == 'release': claim.release()\n"
               "import os; os._exit(0)\n")

    def __init__(self, language, channel, let_go="release"):
        if language == "python":
            command = [sys.executable, "-c", self._PYTHON, channel, let_go]
        else:
            probe = os.environ.get("QUILLET_CLAIM_PROBE")
            if not probe:
                pytest.fail("QUILLET_CLAIM_PROBE is not set; run these tests through ctest")
            command = [probe, channel, "0"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        said = self.process.stdout.readline().strip()
        assert said == "claimed", "the %s holder said %r" % (language, said)

    def end(self, kill=False):
        if kill:
            self.process.send_signal(signal.SIGKILL)
        self.process.stdin.close()
        self.process.wait(timeout=30)


def test_the_first_wins_and_a_second_waits_then_gives_up(claim_folder, channel):
    with quillet.claim_channel(channel, wait=0):
        started = time.monotonic()
        with pytest.raises(quillet.ChannelTaken) as taken:
            quillet.claim_channel(channel, wait=0.3)
        assert time.monotonic() - started >= 0.3
        assert taken.value.owner is None
        assert "another copy" in str(taken.value)
        quillet.claim_channel(channel + "2", wait=0).release()  # another channel is free
    quillet.claim_channel(channel, wait=0).release()
    assert os.listdir(claim_folder) == []


def test_a_second_takes_the_channel_when_the_first_lets_go_during_its_wait(claim_folder, channel):
    holder = Holder("python", channel)
    ender = threading.Timer(0.3, holder.end)
    ender.start()
    try:
        started = time.monotonic()
        with quillet.claim_channel(channel, wait=10) as claim:
            assert claim.held
        assert 0.3 <= time.monotonic() - started < 10
    finally:
        ender.join()
        holder.process.kill()
        holder.process.wait()


@pytest.mark.parametrize("let_go,kill", [("release", False), ("exit", False), ("release", True)],
                         ids=["released", "exited_holding_it", "killed"])
def test_the_channel_is_free_once_the_holder_is_gone(claim_folder, channel, let_go, kill):
    holder = Holder("python", channel, let_go)
    with pytest.raises(quillet.ChannelTaken):
        quillet.claim_channel(channel, wait=0)
    holder.end(kill)
    quillet.claim_channel(channel, wait=0).release()


def test_letting_go_leaves_the_claim_of_a_copy_that_claimed_the_name_since(claim_folder, channel):
    first = quillet.claim_channel(channel, wait=0)
    (claim_folder / claim_file_name(channel)).unlink()
    second = quillet.claim_channel(channel, wait=0)
    first.release()
    assert (claim_folder / claim_file_name(channel)).exists()
    with pytest.raises(quillet.ChannelTaken):
        quillet.claim_channel(channel, wait=0)
    second.release()


def test_a_claim_file_of_another_user_is_not_ours_and_the_user_is_named(claim_folder, channel):
    uid, gid = other_user()
    planted = claim_folder / claim_file_name(channel)
    planted.touch(mode=0o600)
    os.chown(planted, uid, gid)
    with pytest.raises(quillet.ChannelTaken) as taken:
        quillet.claim_channel(channel, wait=0.2)
    assert OTHER_USER in taken.value.owner and str(uid) in taken.value.owner
    assert OTHER_USER in str(taken.value)
    assert os.stat(planted).st_uid == uid, "the other user's file was removed or taken over"


def test_the_claim_file_is_named_as_the_c_library_names_it(claim_folder, channel):
    holder = Holder("c", channel)
    try:
        assert os.listdir(claim_folder) == [claim_file_name(channel)]
    finally:
        holder.end()


@pytest.mark.parametrize("holding,claiming", [("c", "python"), ("python", "c")])
def test_c_and_python_companions_exclude_each_other(claim_folder, channel, holding, claiming):
    # A channel of spaces and non-ASCII text: both hash the same UTF-8 bytes.
    channel += " scène 1"
    holder = Holder(holding, channel)
    try:
        if claiming == "python":
            with pytest.raises(quillet.ChannelTaken):
                quillet.claim_channel(channel, wait=0.2)
        else:
            said = subprocess.run([os.environ["QUILLET_CLAIM_PROBE"], channel, "200"], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=30)
            assert said.stdout.startswith("taken another copy"), said.stdout + said.stderr
    finally:
        holder.end()
    if claiming == "python":
        quillet.claim_channel(channel, wait=0).release()
    else:
        said = subprocess.run([os.environ["QUILLET_CLAIM_PROBE"], channel, "0"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)
        assert said.stdout == "claimed\n", said.stdout + said.stderr


def test_no_safe_folder_is_said(tmp_path, monkeypatch, channel):
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o777)  # everyone may write and it is not sticky
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(shared))
    monkeypatch.setenv("HOME", str(shared))
    monkeypatch.setenv("TMPDIR", str(shared))
    monkeypatch.setattr(pwd, "getpwuid", lambda uid: pwd.struct_passwd(("me", "x", uid, 0, "", str(shared), "")))
    with pytest.raises(quillet.ClaimUnavailable) as unavailable:
        quillet.claim_channel(channel, wait=0)
    assert "may be written by other users" in str(unavailable.value)


def _owned_by_the_other_user(base):
    uid, gid = other_user()
    os.chown(base, uid, gid)


def _quillet_folder_others_may_read(base):
    (base / ("quillet-%d" % os.geteuid())).mkdir(mode=0o755)
    os.chmod(base / ("quillet-%d" % os.geteuid()), 0o755)


@pytest.mark.parametrize("arrange,said", [(_owned_by_the_other_user, "belongs to user"),
                                          (_quillet_folder_others_may_read, "is open to other users")],
                         ids=["folder_on_the_way_of_another_user", "own_folder_others_may_read"])
def test_a_temporary_claim_folder_others_could_reach_is_passed_over(tmp_path, arrange, said):
    base = tmp_path / "tmp"
    base.mkdir(mode=0o755)
    os.chmod(base, 0o755)
    arrange(base)
    fd, path, passed_over = open_claim_folder([("temp", str(base))])
    if fd is not None:
        os.close(fd)
    assert fd is None, "taken: " + path
    assert len(passed_over) == 1 and said in passed_over[0], passed_over
