"""quillet.block_format against the block contract's cases, which every reader and writer shares."""

import pytest

import contract_cases
from quillet import block_format


LAYOUT_CONSTANTS = {
    "block_size": "BLOCK_SIZE",
    "header_size": "HEADER_SIZE",
    "pixel_offset": "PIXEL_OFFSET",
    "max_pixel_bytes": "MAX_PIXEL_BYTES",
    "bytes_per_pixel": "BYTES_PER_PIXEL",
    "min_fields": "MIN_FIELDS",
    "max_fields": "MAX_FIELDS",
    "block_name_prefix": "BLOCK_NAME_PREFIX",
    "max_object_name_bytes": "MAX_OBJECT_NAME_BYTES",
}


@pytest.mark.parametrize("key", list(LAYOUT_CONSTANTS))
def test_layout_constant_is_the_contracts(key):
    assert getattr(block_format, LAYOUT_CONSTANTS[key]) == contract_cases.layout()[key]


def test_layout_of_fields_and_largest_frame():
    layout = contract_cases.layout()
    assert block_format.FIELD_SEPARATOR == layout["field_separator"].encode()
    assert list(block_format.TEXT_FIELDS) == layout["default_text_fields"]
    assert block_format.frame_fits_block(layout["max_pixels"], 1)
    assert not block_format.frame_fits_block(layout["max_pixels"] + 1, 1)
    fields = block_format.header_text(7, 640, 360)[:-1].split(block_format.FIELD_SEPARATOR)
    assert [fields[layout["sequence_field"]], fields[layout["width_field"]], fields[layout["height_field"]]] == \
        [b"7", b"640", b"360"]
    assert block_format.next_sequence(layout["fresh_reader_sequence"]) != layout["fresh_reader_sequence"]


@pytest.mark.parametrize("row", contract_cases.rows("names.json", "encode"))
def test_channel_gets_the_contracts_object_name_or_is_refused(row):
    channel = contract_cases.text(row["channel"])
    if "error" in row:
        with pytest.raises(ValueError):
            block_format.block_object_name(channel)
    else:
        assert block_format.block_object_name(channel) == contract_cases.text(row["object_name"])
        assert block_format.BLOCK_NAME_PREFIX + channel == contract_cases.text(row["block_name"])


@pytest.mark.parametrize("row", contract_cases.rows("headers.json", "parse"))
def test_header_is_complete_as_the_contract_says(row):
    sequence = block_format.complete_header_sequence(contract_cases.header_bytes(row))
    assert sequence == (row["sequence"] if row["status"] == "complete" else None)


@pytest.mark.parametrize("row", contract_cases.rows("headers.json", "numbers"))
def test_header_number_is_the_contracts(row):
    assert block_format.read_header_number(contract_cases.text_bytes(row["text"])) == row["value"]


@pytest.mark.parametrize("row", contract_cases.rows("headers.json", "format"))
def test_header_text_is_the_contracts(row):
    assert block_format.header_text(row["sequence"], row["width"], row["height"]) == \
        contract_cases.text_bytes(row["text"]) + b"\0"


@pytest.mark.parametrize("row", contract_cases.rows("adoption.json", "single"))
def test_complete_sequence_tells_what_a_reader_adopts(row):
    header = contract_cases.header_bytes(row)
    sequence = block_format.complete_header_sequence(header)
    if row["adoption"] == "nothing":
        assert sequence is None
    elif row["adoption"] == "same_frame":
        assert sequence == row["held"]
    else:
        assert sequence is not None and sequence != row["held"]


@pytest.mark.parametrize("row", contract_cases.rows("adoption.json", "next_sequence"))
def test_next_sequence_is_the_contracts(row):
    assert block_format.next_sequence(row["last"]) == row["next"]


@pytest.mark.parametrize("row", contract_cases.rows("frames.json", "frames"))
def test_frame_fits_the_block_as_the_contract_says(row):
    assert block_format.frame_fits_block(row["width"], row["height"]) == row["fits"]
