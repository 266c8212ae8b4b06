"""One companion per channel and user, the same claim as the C library's, so that C and Python
companions on one channel exclude each other: an exclusive flock on a 0600 file in this user's
claim folder, named from two 64-bit FNV-1a hashes of the channel's UTF-8 bytes. The file is removed
while still locked when the claim is let go, and a claimer that locked a file no longer at the name
tries again, so two companions never both hold a channel. The system lets go with the process."""

import errno
import fcntl
import os
import stat
import time

from .claim_folder import describe_user, open_claim_folder

_FNV_PRIME = 0x100000001B3
_MASK = (1 << 64) - 1
_ATTEMPT_SECONDS = 0.05
# A holder lets go by removing the file: the name then leads to a new file, tried once more.
# Bounded, so companions that come and go without end cannot hold this one here.
_ATTEMPTS = 8


class ChannelTaken(Exception):
    """Another copy holds the channel. `owner` is None when it is this user's, else the other user
    ("user 1001 (name)")."""

    def __init__(self, message, owner=None):
        super().__init__(message)
        self.owner = owner


class HostGone(Exception):
    """The host ended while the claim was waited for."""


class ClaimUnavailable(OSError):
    """No claim can be made here (no safe folder of this user's own): the message says why. The
    companion may serve its channel unclaimed."""


def _fnv1a(data, basis):
    value = basis
    for byte in data:
        value = ((value ^ byte) * _FNV_PRIME) & _MASK
    return value


def claim_file_name(channel):
    """The claim's file name for `channel`, as the C library makes it."""
    data = channel.encode("utf-8")
    return "quillet-companion-%016x%016x.lock" % (_fnv1a(data, 0xCBF29CE484222325),
                                                    _fnv1a(data, 0x84222325CBF29CE4))


def _same_file(one, other):
    return (one.st_dev, one.st_ino) == (other.st_dev, other.st_ino)


class ChannelClaim:
    """A held claim; `release()` (or leaving a `with` block) lets go of it."""

    def __init__(self, folder, fd, name):
        self._folder, self._fd, self.name = folder, fd, name

    @property
    def held(self):
        return self._fd is not None

    def release(self):
        if self._fd is None:
            return
        try:
            # Removed while still locked, and only when the name still leads to our file: another
            # copy may have claimed a new file at the name since.
            held = os.fstat(self._fd)
            try:
                named = os.stat(self.name, dir_fd=self._folder, follow_symlinks=False)
                if _same_file(held, named):
                    os.unlink(self.name, dir_fd=self._folder)
            except FileNotFoundError:
                pass
        finally:
            os.close(self._fd)
            os.close(self._folder)
            self._fd = self._folder = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()

    def __del__(self):
        if getattr(self, "_fd", None) is not None:
            self.release()


def _taken_by(folder_path, name, status, channel):
    owner = describe_user(status.st_uid)
    return ChannelTaken("another user holds channel %s: the claim file %s/%s belongs to %s, not to "
                        "this user (remove it if no companion of theirs should serve it)"
                        % (channel, folder_path, name, owner), owner)


def _try_claim(folder, folder_path, channel):
    """The claim, or a ChannelTaken to raise when another copy holds the channel."""
    name = claim_file_name(channel)
    for _ in range(_ATTEMPTS):
        # Another user's file is looked at, never opened: whatever it is, it is not our claim.
        try:
            found = os.stat(name, dir_fd=folder, follow_symlinks=False)
            if found.st_uid != os.geteuid():
                return _taken_by(folder_path, name, found, channel)
        except FileNotFoundError:
            pass
        try:
            fd = os.open(name, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                         0o600, dir_fd=folder)
        except OSError as error:
            raise ClaimUnavailable(error.errno, "cannot open %s: %s" % (name, os.strerror(error.errno)))
        try:
            held = os.fstat(fd)
            if not stat.S_ISREG(held.st_mode):
                raise ClaimUnavailable(errno.EINVAL, "%s is not a regular file" % name)
            if held.st_uid != os.geteuid():
                return _taken_by(folder_path, name, held, channel)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return ChannelTaken("another copy of this user's holds channel %s" % channel)
            try:
                named = os.stat(name, dir_fd=folder, follow_symlinks=False)
            except FileNotFoundError:
                continue  # let go of and removed before we locked it
            if not _same_file(held, named):
                continue
            claim, fd = ChannelClaim(os.dup(folder), fd, name), None
            return claim
        finally:
            if fd is not None:
                os.close(fd)
    return ChannelTaken("another copy of this user's holds channel %s" % channel)


def claim_channel(channel, wait=3.0, host=None):
    """Claims `channel` for this program and returns the ChannelClaim. When another copy holds it,
    tries again for up to `wait` seconds (a new copy started just before an old one ends gets the
    channel), pausing on `host` (a HostWatch) when given, so the wait ends with the host. Raises
    ChannelTaken, HostGone or ClaimUnavailable."""
    if not channel:
        raise ValueError("the channel name is empty")
    folder, folder_path, passed_over = open_claim_folder()
    if folder is None:
        raise ClaimUnavailable(errno.EACCES, "; ".join(
            ["no folder of this user's own for channel claims"] + passed_over))
    try:
        deadline = time.monotonic() + max(wait, 0)
        while True:
            result = _try_claim(folder, folder_path, channel)
            if isinstance(result, ChannelClaim) or time.monotonic() >= deadline:
                break
            if host is not None:
                if host.wait(_ATTEMPT_SECONDS):
                    raise HostGone("the host ended while channel %s was held" % channel)
            else:
                time.sleep(_ATTEMPT_SECONDS)
    finally:
        os.close(folder)
    if isinstance(result, ChannelTaken):
        raise result
    return result
