"""A named block of shared memory, created or opened by name and held under a shared lock.

Every holder of a block keeps a shared flock on its descriptor; whoever can take the lock
exclusively when closing is the last holder and removes the name, if the name still refers to
its object. A new block is made with mode 0600 and zero-filled; an existing one keeps its size and
is used only when it belongs to this user and no one else may write it. A new block is given
all its pages when it is made: when shared memory is full, opening raises NoSpace."""

import errno
import fcntl
import os
import stat
import time

try:
    from _posixshmem import shm_open as _shm_open, shm_unlink as _shm_unlink
except ImportError as _missing:  # pragma: no cover - every POSIX build of CPython has it
    raise ImportError("quillet needs POSIX shared memory (_posixshmem)") from _missing

# Another holder may be between creating and sizing the block, or closing it as its last holder;
# such a moment passes quickly, and an opener tries again this often, this long apart.
_OPEN_ATTEMPTS = 100
_RETRY_SECONDS = 0.001
# Never block on what the name refers to: it could have been replaced by a FIFO.
_OPEN_FLAGS = os.O_NONBLOCK


def _describe(what, name, error):
    return OSError(error.errno, "%s %s: %s" % (what, name, os.strerror(error.errno or 0)))


class SharedBlock:
    """One holder's claim on a named block. Use `create_or_open`."""

    def __init__(self, name, fd):
        self.name = name
        self._fd = fd

    @classmethod
    def create_or_open(cls, name, create_size):
        """Opens the block `name` ("/..."), creating it with `create_size` bytes when there is
        none. Raises OSError when it cannot be had."""
        for _ in range(_OPEN_ATTEMPTS):
            block = cls._try_create_or_open(name, create_size)
            if block is not None:
                return block
            time.sleep(_RETRY_SECONDS)
        raise OSError(errno.EAGAIN, "shared memory %s stayed busy (being made or removed) while "
                      "being opened" % name)

    @classmethod
    def _try_create_or_open(cls, name, create_size):
        """The block, or None when another holder is in the middle of making or removing it."""
        created = True
        try:
            fd = _shm_open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL | _OPEN_FLAGS, 0o600)
        except FileExistsError:
            created = False
            try:
                fd = _shm_open(name, os.O_RDWR | _OPEN_FLAGS, 0)
            except FileNotFoundError:
                return None  # removed by its last holder just now
            except OSError as error:
                raise _describe("cannot open shared memory", name, error) from None
        except OSError as error:
            raise _describe("cannot create shared memory", name, error) from None
        block = cls(name, fd)
        try:
            if not created:
                block._check_ownership()
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            if created:
                # Exactly 0600 whatever the umask; a new object reads as zeros once sized.
                os.fchmod(fd, 0o600)
                _give_size_and_pages(fd, name, create_size)
            elif block.size() == 0:
                # Not sized yet. When nobody else holds it, its creator died before sizing it:
                # size it as the creator would have; otherwise the creator is still at work.
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                _give_size_and_pages(fd, name, create_size)
                fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            if block.name_refers_to_it():
                return block
            block._release_descriptor()  # lost a race with the last holder's removal
            return None
        except BlockingIOError:
            block._release_descriptor()  # another holder is sizing or closing it
            return None
        except OSError as error:
            if created:
                _unlink_quietly(name)
            block._release_descriptor()
            if isinstance(error, (_Refused, NoSpace)):
                raise
            raise _describe("cannot claim shared memory", name, error) from None

    @property
    def is_open(self):
        return self._fd is not None

    def size(self):
        """The block's size now, as another process may have changed it."""
        return os.fstat(self._fd).st_size

    def name_refers_to_it(self):
        """True when the name still refers to the object this holder has open: it may have been
        removed, or replaced by another object, since."""
        try:
            held = os.fstat(self._fd)
            probe = _shm_open(self.name, os.O_RDONLY | _OPEN_FLAGS, 0)
        except OSError:
            return False
        try:
            named = os.fstat(probe)
        finally:
            os.close(probe)
        return (stat.S_ISREG(named.st_mode)
                and (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino))

    def read(self, length, offset):
        return os.pread(self._fd, length, offset)

    def write(self, pieces, offset):
        """Writes the buffers one after another from `offset`, in as few system calls as the
        system allows. A descriptor write, unlike a store into a mapping, cannot fault when
        another process has shrunk the object."""
        limit = os.sysconf("SC_IOV_MAX") if "SC_IOV_MAX" in os.sysconf_names else 1024
        for start in range(0, len(pieces), limit):
            batch = pieces[start:start + limit]
            expected = sum(len(piece) for piece in batch)
            try:
                written = os.pwritev(self._fd, batch, offset)
            except OSError as error:
                if error.errno in _NO_SPACE_ERRORS:
                    raise NoSpace(error.errno, "no space left for the frame block (shared memory is "
                                  "full): a page of %s could not be had; free some space in /dev/shm"
                                  % self.name) from None
                raise
            if written != expected:
                raise OSError(errno.EIO, "short write to shared memory %s: %d of %d bytes"
                              % (self.name, written, expected))
            offset += written

    def close(self):
        """Lets go of the block; the last holder removes its name."""
        if self._fd is None:
            return
        try:
            fcntl.flock(self._fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            last_holder = True
        except OSError:
            last_holder = False
        if last_holder and self.name_refers_to_it():
            _unlink_quietly(self.name)
        self._release_descriptor()

    def _release_descriptor(self):
        fd, self._fd = self._fd, None
        if fd is not None:
            os.close(fd)

    def _check_ownership(self):
        status = os.fstat(self._fd)
        if not stat.S_ISREG(status.st_mode):
            raise _Refused(errno.EINVAL, "refusing shared memory %s: not a memory object" % self.name)
        if status.st_uid != os.geteuid():
            raise _Refused(errno.EACCES, "refusing shared memory %s: owned by user %d"
                           % (self.name, status.st_uid))
        if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise _Refused(errno.EACCES, "refusing shared memory %s: writable by group or others"
                           % self.name)


class _Refused(OSError):
    """An object under the name that this user must not use."""


class NoSpace(OSError):
    """Shared memory is full: the block cannot be given its pages. Worth trying again later."""


_NO_SPACE_ERRORS = (errno.ENOSPC, errno.ENOMEM)


def _give_size_and_pages(fd, name, size):
    """Sizes a new block and gives it all its pages now, so that a full shared memory is told
    here, once, and never as a failed write in the middle of a frame."""
    try:
        os.posix_fallocate(fd, 0, size)
        return
    except AttributeError:
        pass  # a system without it: the size alone
    except OSError as error:
        if error.errno in _NO_SPACE_ERRORS:
            raise NoSpace(error.errno, "no space left for the frame block (shared memory is full): "
                          "%s needs %d bytes; free some space in /dev/shm" % (name, size)) from None
        if error.errno not in (errno.EOPNOTSUPP, errno.EINVAL):
            raise
    os.ftruncate(fd, size)


def _unlink_quietly(name):
    try:
        _shm_unlink(name)
    except OSError:
        pass
