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


def complete_header_sequence(header):
    """The frame sequence number of a header that a reader would take as complete, else None.

    `header` is the block's first HEADER_SIZE bytes."""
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
    return read_header_number(fields[0])


def next_sequence(last):
    """The sequence number after `last`. A fresh reader holds -1, so a frame numbered -1 would go
    unseen: numbering starts again at 0 instead, and after the largest 32-bit number."""
    return 0 if last is None or last < 0 or last == _INT32_MAX else last + 1


# Fields 1, 4 and 5, which readers skip but which must not be empty.
TEXT_FIELDS = ("quillet", "rgba", "frame")


def header_text(sequence, width, height):
    """The header of a frame with its NUL: sequence, field 1, width, height, fields 4 and 5."""
    fields = (str(sequence), TEXT_FIELDS[0], str(width), str(height)) + TEXT_FIELDS[1:]
    return "|".join(fields).encode("ascii") + b"\0"
