"""Writes frames for a Quillet source to show.

    import quillet
    with quillet.FrameWriter(channel) as writer:
        writer.write(width, height, rgba_top_row_first)

`channel` is the last argument the plug-in starts its companion with. See docs/frame-block.md for
the block these frames go into.
"""

from .block_format import BLOCK_SIZE, MAX_PIXEL_BYTES, block_object_name, frame_fits_block
from .frame_writer import FrameWriter

__all__ = ["FrameWriter", "BLOCK_SIZE", "MAX_PIXEL_BYTES", "block_object_name", "frame_fits_block"]
__version__ = "1.0.0"
