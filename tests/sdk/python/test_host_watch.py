"""The module's host watch: the host's end is seen within moments, through a process descriptor
or the process table, and a host that has ended but is not reaped counts as gone."""

import os
import subprocess
import sys
import time

import pytest

# The watch runs in a process started after the host, as a companion starts after its host.
_WATCHER = ("import sys, time, quillet\n"
            "watch = quillet.HostWatch(int(sys.argv[1]), use_process_table=sys.argv[2] == 'table')\n"
            "started = time.monotonic()\n"
            "gone = watch.wait(float(sys.argv[3]))\n"
            "print(watch.means, gone, round(time.monotonic() - started, 3))\n")


def watch(pid, means, seconds):
    said = subprocess.run([sys.executable, "-c", _WATCHER, str(pid), means, str(seconds)], capture_output=True,
                          text=True, timeout=60)
    assert said.returncode == 0, said.stderr
    *used, gone, waited = said.stdout.split()
    return " ".join(used), gone == "True", float(waited)


@pytest.mark.parametrize("means", ["descriptor", "table"])
@pytest.mark.parametrize("host", ["alive", "ends_while_watched", "zombie"])
def test_the_host_is_seen_gone_within_moments(means, host):
    life = {"alive": "30", "ends_while_watched": "0.5", "zombie": "0"}[host]
    process = subprocess.Popen(["sleep", life])
    try:
        if host == "zombie":
            os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)  # ended, not reaped
        used, gone, waited = watch(process.pid, means, 0.5 if host == "alive" else 10)
    finally:
        process.kill()
        process.wait()
    assert used == ("process table" if means == "table" else "process descriptor")
    assert gone == (host != "alive")
    if gone:
        assert waited < 3, "the host's end was seen only after %s s" % waited


def test_a_host_newer_than_the_watch_or_no_process_counts_as_gone():
    import quillet
    newer = subprocess.Popen(["sleep", "30"])
    try:
        time.sleep(0.05)  # start times count in clock ticks
        assert quillet.HostWatch(newer.pid).wait(0)
        assert quillet.HostWatch(newer.pid, use_process_table=True).wait(0)
    finally:
        newer.kill()
        newer.wait()
    assert quillet.HostWatch(0).wait(0)
    assert quillet.HostWatch(1 << 40).wait(0)
