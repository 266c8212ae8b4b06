"""Writes frames for a Quillet source to show.

    import quillet
    with quillet.FrameWriter(channel) as writer:
        writer.write(width, height, rgba_top_row_first)

`channel` is the last argument the plug-in starts its companion with. Every frame is marked
while its pixels are written and stamped with the time its pixels were done; give the time the
picture was captured, on `quillet.clock_ns()`, as `captured_ns=` to stamp that too. See
docs/frame-block.md for the block these frames go into.

A companion serves its channel alone and ends with its host:

    host = quillet.HostWatch(host_pid)
    with quillet.claim_channel(channel, wait=3, host=host):   # raises ChannelTaken, HostGone
        while not host.wait(1 / 30):
            ...write a frame...
"""

from .channel_claim import ChannelClaim, ChannelTaken, ClaimUnavailable, HostGone, claim_channel
from .block_format import BLOCK_SIZE, MAX_PIXEL_BYTES, block_object_name, frame_fits_block
from .frame_writer import FrameWriter
from .shared_block import NoSpace
from .host_watch import HostWatch
from .stamp_clock import clock_ns

__all__ = ["FrameWriter", "NoSpace", "ChannelClaim", "ChannelTaken", "ClaimUnavailable", "HostGone", "HostWatch",
           "claim_channel", "BLOCK_SIZE", "MAX_PIXEL_BYTES", "block_object_name", "clock_ns",
           "frame_fits_block"]
__version__ = "1.2.0"
