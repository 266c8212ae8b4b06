"""FrameWriter: writes RGBA frames into a channel's frame block for the plug-in to show."""

import errno
import operator
import time

from . import block_format as fmt
from .shared_block import SharedBlock
from .stamp_clock import clock_ns

# How often a writer makes sure the block's name still refers to the block it writes into.
NAME_RECHECK_SECONDS = 1.0


class FrameWriter:
    """Writes frames into the block of one channel.

    Create it with the channel name the plug-in passed on the command line (its last argument),
    call `write` for every frame and `close` at the end, or use it in a `with` statement. A
    writer is for one thread at a time.

    Raises TypeError or ValueError for a bad channel name, OSError when the block cannot be had:
    `quillet.NoSpace` (an OSError) when shared memory is full, worth trying again later.
    """

    def __init__(self, channel):
        self.channel = channel
        self.object_name = fmt.block_object_name(channel)
        self._block = None
        self._sequence = -1
        # The last header this writer wrote into the block it holds (with its NUL), or None before
        # its first frame there.
        self._last_header = None
        self._last_name_check = time.monotonic()
        self._block = self._open_block()

    @property
    def sequence(self):
        """The sequence number of the last frame written, or of the frame found in the block
        when nothing has been written yet (-1: none)."""
        return self._sequence

    @property
    def closed(self):
        return self._block is None

    def write(self, width, height, rgba, stride=None, *, captured_ns=None):
        """Writes one frame: its mark, its pixels, then its header.

        `rgba` is any bytes-like object (bytes, bytearray, memoryview, array, a NumPy array)
        holding `height` rows of `width` pixels, 4 bytes R, G, B, A each, the top row first.
        Without `stride` the rows follow one another and the object holds exactly
        width * height * 4 bytes; with it, each row starts `stride` bytes after the one above.

        `captured_ns` is when the picture was captured, in nanoseconds of `quillet.clock_ns()`;
        the header carries it as the frame's capture stamp. Without it the header has none.
        """
        if self._block is None:
            raise ValueError("write to a closed FrameWriter")
        width = operator.index(width)
        height = operator.index(height)
        if not fmt.frame_fits_block(width, height):
            raise ValueError(
                "a frame of %d x %d is empty or larger than the block's %d pixel bytes"
                % (width, height, fmt.MAX_PIXEL_BYTES))
        if captured_ns is not None:
            fmt.stamp_text(captured_ns, "captured_ns")
        rows = _rows_bottom_first(width, height, rgba, stride)
        self._keep_block_current()
        size = self._block.size()
        if size < fmt.BLOCK_SIZE:
            raise OSError(errno.ENOSPC, "shared memory %s is %d bytes, smaller than %d"
                          % (self.object_name, size, fmt.BLOCK_SIZE))
        sequence = fmt.next_sequence(self._sequence)
        # Three writes, each in the shared pages before the next begins: the mark tells a reader
        # that the pixels are no longer those of the header; the header, written last, that they
        # are those of the new frame. Python has no memory fence: on x86-64 stores reach other
        # processors in program order, and elsewhere this rests on the kernel's write path, which
        # ends each page's copy with a release.
        mark = self._mark()
        if mark is not None:
            self._block.write([mark], 0)
        self._block.write(rows, fmt.PIXEL_OFFSET)
        header = fmt.header_text(sequence, width, height, written_ns=clock_ns(),
                                 captured_ns=captured_ns)
        self._block.write([header], 0)
        self._last_header = header
        self._sequence = sequence

    def _mark(self):
        """The header that says the pixels are being written: this writer's last header marked,
        or before its first frame here the mark of the header it finds (None: nothing to mark)."""
        if self._last_header is not None:
            return fmt.marked_form(self._last_header)
        return fmt.mark_of_found_header(self._block.read(fmt.HEADER_SIZE, 0))

    def close(self):
        """Lets go of the block; its name goes once no process holds it any more."""
        block, self._block = self._block, None
        if block is not None:
            block.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __del__(self):
        if getattr(self, "_block", None) is not None:
            self.close()

    def __repr__(self):
        state = "closed" if self._block is None else "sequence %d" % self._sequence
        return "<quillet.FrameWriter %r (%s)>" % (self.channel, state)

    def _open_block(self):
        block = SharedBlock.create_or_open(self.object_name, fmt.BLOCK_SIZE)
        # Continue the numbering of whoever wrote here before, so that the first frame of a
        # restarted writer is always new to a reader.
        found = fmt.complete_header_sequence(block.read(fmt.HEADER_SIZE, 0))
        if found is not None and found > self._sequence:
            self._sequence = found
        return block

    def _keep_block_current(self):
        """Readers open the block by name: when the name has been removed or given to another
        object, the frames go to whatever the name refers to now."""
        now = time.monotonic()
        if now - self._last_name_check < NAME_RECHECK_SECONDS:
            return
        self._last_name_check = now
        if self._block.name_refers_to_it():
            return
        replacement = self._open_block()
        self._block.close()
        self._block = replacement
        self._last_header = None


def _rows_bottom_first(width, height, rgba, stride):
    """The rows of a top-first picture as views, bottom row first, as the block holds them."""
    try:
        view = memoryview(rgba)
    except TypeError:
        raise TypeError("rgba must be a bytes-like object, not %s" % type(rgba).__name__) from None
    if not view.c_contiguous:
        raise ValueError("rgba must be contiguous in memory")
    view = view.cast("B")
    row_bytes = width * fmt.BYTES_PER_PIXEL
    if stride is None:
        if len(view) != row_bytes * height:
            raise ValueError("rgba holds %d bytes; a %d x %d frame is %d bytes"
                             % (len(view), width, height, row_bytes * height))
        stride = row_bytes
    else:
        stride = operator.index(stride)
        if stride < row_bytes:
            raise ValueError("a stride of %d bytes is shorter than a row of %d pixels (%d bytes)"
                             % (stride, width, row_bytes))
        needed = stride * (height - 1) + row_bytes
        if len(view) < needed:
            raise ValueError("rgba holds %d bytes; %d rows %d bytes apart need %d"
                             % (len(view), height, stride, needed))
    return [view[row * stride:row * stride + row_bytes] for row in range(height - 1, -1, -1)]
