"""Watches the host process that started the companion, so the companion ends within moments of
the host's end: through a process descriptor (os.pidfd_open; poll tells the moment the host ends,
even while its parent has not reaped it), else through the process table, where a zombie and a
process that took over the id after the host's end both count as gone."""

import os
import select
import time

_LOOK_SECONDS = 0.1


def _look_up(pid):
    """(state, start_time) from /proc/PID/stat: "running", "ended" or "unknown"; start time in
    clock ticks after boot, 0 when unknown. Fields counted after the last ')', as the command may
    hold spaces and parentheses."""
    try:
        with open("/proc/%s/stat" % pid, "rb") as table:
            text = table.read()
    except (FileNotFoundError, ProcessLookupError):
        return "ended", 0
    except OSError:
        return "unknown", 0
    fields = text[text.rfind(b")") + 1:].split()
    if len(fields) < 20:
        return "unknown", 0
    state = "ended" if fields[0] in (b"Z", b"X", b"x") else "running"
    return state, int(fields[19]) if fields[19].isdigit() else 0


class HostWatch:
    """Watches process `pid`. A process that started after this one is not the host that started
    it (its id was given again): it counts as gone. `use_process_table` skips process descriptors,
    as on systems that forbid them. `means` says which is used."""

    def __init__(self, pid, use_process_table=False):
        self.pid = pid
        self.means = "process table"
        self._fd = None
        self._start_time = 0
        self._gone = not 0 < pid <= 0x7FFFFFFF
        if self._gone:
            return
        if not use_process_table and hasattr(os, "pidfd_open"):
            try:
                self._fd = os.pidfd_open(pid)
                self.means = "process descriptor"
            except ProcessLookupError:
                self._gone = True
                return
            except OSError:
                pass  # an older kernel, or a filter that forbids the call: the table serves
        state, start_time = _look_up(pid)
        _, own_start_time = _look_up("self")
        if state == "ended" or (start_time and own_start_time and start_time > own_start_time):
            self._gone = True
            return
        self._start_time = start_time

    def _looks_gone(self):
        if self._fd is not None:
            return bool(select.select([self._fd], [], [], 0)[0])
        state, start_time = _look_up(self.pid)
        if state == "ended":
            return True
        if state == "running":
            return bool(self._start_time) and start_time != self._start_time
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return True
        except PermissionError:
            pass
        return False

    def wait(self, seconds):
        """Waits up to `seconds` for the host to end; True once it is gone."""
        if self._gone:
            return True
        if self._fd is not None:
            self._gone = bool(select.select([self._fd], [], [], max(seconds, 0))[0])
            return self._gone
        deadline = time.monotonic() + max(seconds, 0)
        while not self._looks_gone():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            time.sleep(min(left, _LOOK_SECONDS))
        self._gone = True
        return True

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        if getattr(self, "_fd", None) is not None:
            self.close()
