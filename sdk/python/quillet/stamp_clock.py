"""The clock of frame stamps."""

import time


def clock_ns():
    """Nanoseconds on the machine's monotonic clock, which every process of the machine shares:
    the clock of the stamps in frame headers and of `FrameWriter.write(..., captured_ns=...)`."""
    return time.monotonic_ns()
