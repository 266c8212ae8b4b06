"""The frame block's name, size, layout and header grammar, as every reader of the block reads it."""

BLOCK_SIZE = 8388608
HEADER_SIZE = 1024
PIXEL_OFFSET = HEADER_SIZE
MAX_PIXEL_BYTES = BLOCK_SIZE - PIXEL_OFFSET
BYTES_PER_PIXEL = 4
MIN_FIELDS = 6
MAX_FIELDS = 16
FIELD_SEPARATOR = b"|"
BLOCK_NAME_PREFIX = "PCQuillet"
# The system takes at most this many bytes after the leading '/' of a shared-memory name.
MAX_OBJECT_NAME_BYTES = 255

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def block_object_name(channel):
    """The shared-memory object name of a channel's block: '/', then "PCQuillet" and the channel
    in UTF-8, with every byte outside '!'..'~', and every '/' and '%', written as %XX."""
    if not isinstance(channel, str):
        raise TypeError("the channel must be a str, not %s" % type(channel).__name__)
    if not channel:
        raise ValueError("the channel name is empty")
    try:
        utf8 = (BLOCK_NAME_PREFIX + channel).encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError("the channel name is not valid text: %s" % error) from None
    escaped = "".join(
        "%%%02X" % byte if byte < 0x21 or byte > 0x7E or byte in b"/%" else chr(byte)
        for byte in utf8
    )
    if len(escaped) > MAX_OBJECT_NAME_BYTES:
        raise ValueError(
            "the channel name is too long: its block name takes %d bytes, the system at most %d"
            % (len(escaped), MAX_OBJECT_NAME_BYTES)
        )
    return "/" + escaped


def frame_fits_block(width, height):
    """True when a frame of that size is positive and its pixels fit behind the header."""
    return width > 0 and height > 0 and width * height * BYTES_PER_PIXEL <= MAX_PIXEL_BYTES


def read_header_number(field):
    """Leading blanks, an optional sign, then digits up to the first non-digit; 0 when the field
    does not start that way; None when the number lies outside the signed 32-bit range."""
    text = field.lstrip(b" \t\n\v\f\r")
    sign = 1
    if text[:1] in (b"+", b"-"):
        sign = -1 if text[:1] == b"-" else 1
        text = text[1:]
    digits = len(text) - len(text.lstrip(b"0123456789"))
    if digits == 0:
        return 0
    value = sign * int(text[:digits])
    return value if _INT32_MIN <= value <= _INT32_MAX else None


# Fields 1, 4 and 5, which readers skip but which must not be empty.
TEXT_FIELDS = ("quillet", "rgba", "frame")

# A marking writer's fields after the six: the mark, the write stamp and, when the picture's
# capture time is known, the capture stamp.
MARK_FIELD = 6
WRITTEN_FIELD = 7
CAPTURED_FIELD = 8
MARK_PREFIX = b"writing="
WHOLE_MARK = b"writing=0"      # the pixels are this header's frame
WRITING_MARK = b"writing=1"    # the pixels are being written and are not whole
WRITTEN_PREFIX = b"written="
CAPTURED_PREFIX = b"captured="
# Stamps are nanoseconds of the machine's monotonic clock (quillet.clock_ns()): 1 to 19 decimal
# digits, no sign, nothing after them, at most the largest signed 64-bit number.
STAMP_MAX = 2**63 - 1
_STAMP_MOST_DIGITS = 19
_DIGITS = b"0123456789"

WRITER_OF_TODAY = "today"      # writes no mark: field 6 is absent or not a mark
MARKING_WRITER = "marking"
WHOLE = "whole"
BEING_WRITTEN = "being_written"


class WriterMark(tuple):
    """What a header says of its writer and frame: (kind, state, written_ns, captured_ns)."""

    __slots__ = ()

    def __new__(cls, kind=WRITER_OF_TODAY, state=WHOLE, written_ns=None, captured_ns=None):
        return tuple.__new__(cls, (kind, state, written_ns, captured_ns))

    kind = property(lambda self: self[0])
    state = property(lambda self: self[1])
    written_ns = property(lambda self: self[2])
    captured_ns = property(lambda self: self[3])

    def __repr__(self):
        return "WriterMark(kind=%r, state=%r, written_ns=%r, captured_ns=%r)" % self


def _header_fields(header):
    """The fields of a header a reader takes as complete, else None. `header` is the block's
    first HEADER_SIZE bytes."""
    end = header.find(b"\0", 0, HEADER_SIZE)
    if end < 0:
        return None
    text = header[:end]
    try:
        text.decode("utf-8")  # a reader takes text that does not decode for a short header
    except UnicodeDecodeError:
        return None
    fields = [field for field in text.split(FIELD_SEPARATOR) if field]
    if len(fields) < MIN_FIELDS or len(fields) > MAX_FIELDS:
        return None
    if read_header_number(fields[0]) is None:
        return None
    return fields


def complete_header_sequence(header):
    """The frame sequence number of a header that a reader would take as complete, else None.

    `header` is the block's first HEADER_SIZE bytes."""
    fields = _header_fields(header)
    return None if fields is None else read_header_number(fields[0])


def next_sequence(last):
    """The sequence number after `last`. A fresh reader holds -1, so a frame numbered -1 would go
    unseen: numbering starts again at 0 instead, and after the largest 32-bit number."""
    return 0 if last is None or last < 0 or last == _INT32_MAX else last + 1


def stamp_text(value, what):
    """The decimal text of a stamp; TypeError or ValueError, naming `what`, for anything that is
    not an int of 0..STAMP_MAX."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int of nanoseconds, not %s" % (what, type(value).__name__))
    if not 0 <= value <= STAMP_MAX:
        raise ValueError("%s %d is outside 0..%d" % (what, value, STAMP_MAX))
    return str(value)


def header_text(sequence, width, height, writing=False, written_ns=None, captured_ns=None):
    """The header of a frame with its NUL: sequence, field 1, width, height, fields 4 and 5.

    With `written_ns` (a stamp), a marking writer's header: the mark ("writing=1" when `writing`,
    else "writing=0"), the write stamp and, when given, the capture stamp. Without it, `writing`
    adds the mark alone (what a writer writes over a header it found), and otherwise the header
    has the six fields of a writer that does not mark."""
    fields = [str(sequence), TEXT_FIELDS[0], str(width), str(height)] + list(TEXT_FIELDS[1:])
    if written_ns is None:
        if captured_ns is not None:
            raise ValueError("a capture stamp goes only after a write stamp")
        if writing:
            fields.append(WRITING_MARK.decode("ascii"))
    else:
        fields.append((WRITING_MARK if writing else WHOLE_MARK).decode("ascii"))
        fields.append(WRITTEN_PREFIX.decode("ascii") + stamp_text(written_ns, "written_ns"))
        if captured_ns is not None:
            fields.append(CAPTURED_PREFIX.decode("ascii") + stamp_text(captured_ns, "captured_ns"))
    return "|".join(fields).encode("ascii") + b"\0"


def marked_form(whole_header):
    """A whole header (bytes, with or without its NUL) with field 6 "writing=0" turned into
    "writing=1": the same length, one byte differs. A header whose field 6 is not exactly
    "writing=0" comes back unchanged."""
    header = bytes(whole_header)
    end = header.find(b"\0")
    text = header if end < 0 else header[:end]
    position = 0
    field = 0
    while position < len(text):
        if text[position:position + 1] == FIELD_SEPARATOR:
            position += 1
            continue
        stop = text.find(FIELD_SEPARATOR, position)
        if stop < 0:
            stop = len(text)
        if field == MARK_FIELD:
            if text[position:stop] != WHOLE_MARK:
                return header
            flip = position + len(MARK_PREFIX)
            return header[:flip] + WRITING_MARK[-1:] + header[flip + 1:]
        field += 1
        position = stop
    return header


def mark_of_found_header(header):
    """What a writer writes (with its NUL) before its first frame over the header it found there:
    the found fields 0 to 5 and "|writing=1", when the found header is complete with sequence,
    width and height within the 32-bit range and the mark with its NUL fits the header; else None
    (nothing is written).

    `header` is the block's first HEADER_SIZE bytes."""
    fields = _header_fields(header)
    if fields is None:
        return None
    if read_header_number(fields[2]) is None or read_header_number(fields[3]) is None:
        return None
    mark = FIELD_SEPARATOR.join(fields[:MIN_FIELDS] + [WRITING_MARK]) + b"\0"
    # Long texts in the found fields 1, 4 and 5 can leave no room for the mark and its NUL.
    return mark if len(mark) <= HEADER_SIZE else None


def read_stamp(field, prefix):
    """The stamp of a field that is `prefix` then 1 to 19 decimal digits and nothing else, with no
    leading zero (but "0" itself) and a value of at most STAMP_MAX; else None."""
    if not field.startswith(prefix):
        return None
    digits = field[len(prefix):]
    if not 1 <= len(digits) <= _STAMP_MOST_DIGITS or digits.strip(_DIGITS):
        return None
    if len(digits) > 1 and digits.startswith(b"0"):
        return None  # no padding: a leading zero only as the whole of "0"
    value = int(digits)
    return value if value <= STAMP_MAX else None


def read_writer_mark(header):
    """What the header says of its writer, as a reader reads it: a WriterMark. A header that is
    not complete gives the default (a writer of today, whole, no stamps).

    `header` is the block's first HEADER_SIZE bytes."""
    fields = _header_fields(header)
    if fields is None or len(fields) <= MARK_FIELD or not fields[MARK_FIELD].startswith(MARK_PREFIX):
        return WriterMark()
    state = WHOLE if fields[MARK_FIELD] == WHOLE_MARK else BEING_WRITTEN
    written = read_stamp(fields[WRITTEN_FIELD], WRITTEN_PREFIX) if len(fields) > WRITTEN_FIELD else None
    captured = read_stamp(fields[CAPTURED_FIELD], CAPTURED_PREFIX) if len(fields) > CAPTURED_FIELD else None
    return WriterMark(MARKING_WRITER, state, written, captured)
