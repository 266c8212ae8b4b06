"""The folder where companions keep their channel claims: one that no other user can make, take
over or plant anything in before us. Every folder on the way is opened by descriptor without
following links, and must belong to this user or root and be closed to writing by others (or
sticky, as /tmp is). A group write bit is harmless only for the owner's own private group."""

import errno
import grp
import os
import pwd
import stat

_FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


def describe_user(uid):
    """"user 1001 (name)", the name when the user database has one."""
    try:
        return "user %d (%s)" % (uid, pwd.getpwuid(uid).pw_name)
    except KeyError:
        return "user %d" % uid


class _PassedOver(Exception):
    """A candidate that is not safe, and why."""


def _not_private_group(status):
    """Why the group of `status` is not its owner's private group, or "" when it is."""
    try:
        owner = pwd.getpwuid(status.st_uid)
    except KeyError:
        return "its owner, uid %d, has no entry in the user database" % status.st_uid
    try:
        group = grp.getgrgid(status.st_gid)
    except KeyError:
        return "its group, gid %d, has no entry in the group database" % status.st_gid
    if status.st_gid != owner.pw_gid:
        return "the group %s is not %s's primary group" % (group.gr_name, owner.pw_name)
    if group.gr_name != owner.pw_name:
        return "the group %s does not bear its owner's name, %s" % (group.gr_name, owner.pw_name)
    others = [member for member in group.gr_mem if member != owner.pw_name]
    others += [user.pw_name for user in pwd.getpwall()
               if user.pw_gid == status.st_gid and user.pw_uid != status.st_uid]
    if others:
        return "the group %s is shared with %s" % (group.gr_name, ", ".join(sorted(set(others))[:5]))
    return ""


def _check_on_the_way(status, name):
    if status.st_uid not in (0, os.geteuid()):
        raise _PassedOver("%s belongs to %s" % (name, describe_user(status.st_uid)))
    if status.st_mode & stat.S_ISVTX:
        return
    if status.st_mode & stat.S_IWOTH:
        raise _PassedOver("%s may be written by other users" % name)
    if status.st_mode & stat.S_IWGRP:
        why = _not_private_group(status)
        if why:
            raise _PassedOver("%s may be written by other users (%s)" % (name, why))


def _open_folder_at(parent, name):
    """(descriptor, status) of the folder `name` inside `parent`, following no link."""
    try:
        fd = os.open(name, _FOLDER_FLAGS, dir_fd=parent)
    except PermissionError:
        try:
            found = os.stat(name, dir_fd=parent, follow_symlinks=False)
        except OSError:
            found = None
        if found is not None and found.st_uid != os.geteuid():
            raise _PassedOver("%s belongs to %s, not to this user" % (name, describe_user(found.st_uid)))
        raise _PassedOver("%s: permission denied" % name)
    except OSError as error:
        link = error.errno in (errno.ELOOP, errno.ENOTDIR)
        raise _PassedOver("%s: %s" % (name, "a link or not a folder" if link else os.strerror(error.errno)))
    return fd, os.fstat(fd)


def _open_trusted_path(path):
    if not path.startswith("/"):
        raise _PassedOver("not an absolute path")
    fd, status = _open_folder_at(None, "/")  # an absolute name: no folder descriptor needed
    try:
        _check_on_the_way(status, "/")
        for name in path.split("/"):
            if name in ("", "."):
                continue
            if name == "..":
                raise _PassedOver('holds ".."')
            inner, status = _open_folder_at(fd, name)
            os.close(fd)
            fd = inner
            _check_on_the_way(status, name)
        return fd
    except BaseException:
        os.close(fd)
        raise


def _make_folder_at(parent, name, private_only):
    try:
        os.mkdir(name, 0o700, dir_fd=parent)
    except FileExistsError:
        pass
    except OSError as error:
        raise _PassedOver("cannot make %s: %s" % (name, os.strerror(error.errno)))
    fd, status = _open_folder_at(parent, name)
    try:
        if not private_only:
            _check_on_the_way(status, name)
        elif status.st_uid != os.geteuid():
            raise _PassedOver("%s belongs to %s, not to this user" % (name, describe_user(status.st_uid)))
        elif status.st_mode & 0o077:
            raise _PassedOver("%s is open to other users" % name)
        return fd
    except BaseException:
        os.close(fd)
        raise


def _open_candidate(kind, path):
    """(descriptor, path) of the claim folder a candidate gives."""
    base = _open_trusted_path(path)
    try:
        if kind == "runtime":
            status = os.fstat(base)
            if status.st_uid != os.geteuid() or status.st_mode & 0o077:
                raise _PassedOver("not this user's own folder closed to others")
            fd, base = base, None
            return fd, path
        if kind == "home":
            cache = _make_folder_at(base, ".cache", False)
            try:
                return _make_folder_at(cache, "quillet", True), path + "/.cache/quillet"
            finally:
                os.close(cache)
        name = "quillet-%d" % os.geteuid()
        return _make_folder_at(base, name, True), path + "/" + name
    finally:
        if base is not None:
            os.close(base)


_DESCRIBED = {"runtime": "the runtime folder", "home": "the home", "temp": "the temporary folder"}


def candidates_of_this_user():
    """[(kind, path)], best first: $XDG_RUNTIME_DIR, $HOME, the home in the user database, then
    $TMPDIR or /tmp; unset and empty variables left out."""
    try:
        database_home = pwd.getpwuid(os.geteuid()).pw_dir
    except KeyError:
        database_home = ""
    found = [("runtime", os.environ.get("XDG_RUNTIME_DIR", "")), ("home", os.environ.get("HOME", "")),
             ("home", database_home), ("temp", os.environ.get("TMPDIR") or "/tmp")]
    candidates = []
    for candidate in found:
        if candidate[1] and candidate not in candidates:
            candidates.append(candidate)
    return candidates


def open_claim_folder(candidates=None):
    """(descriptor, path, passed_over) of the first safe candidate; the descriptor is None when
    none is safe, and `passed_over` holds a line for each candidate passed over and why."""
    passed_over = []
    for kind, path in candidates if candidates is not None else candidates_of_this_user():
        try:
            fd, shown = _open_candidate(kind, path)
            return fd, shown, passed_over
        except _PassedOver as why:
            passed_over.append("%s %s: %s" % (_DESCRIBED[kind], path, why))
    return None, "", passed_over
