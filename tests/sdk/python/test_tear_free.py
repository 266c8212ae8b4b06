"""quillet.FrameWriter marks every frame while it writes it and stamps it when it is done."""

import re
import time

import pytest

import contract_cases
import quillet
from quillet import block_format
from quillet.shared_block import SharedBlock
from conftest import PluginReader, block_header, pattern

WHOLE_HEADER = re.compile(rb"(\d+)\|quillet\|(\d+)\|(\d+)\|rgba\|frame\|writing=0\|written=(\d{1,19})"
                          rb"(?:\|captured=(\d{1,19}))?")


class WriteLog:
    """Records every write a FrameWriter makes into its block, in order, and lets them through."""

    def __init__(self, writer, monkeypatch):
        self.steps = []
        block = writer._block
        through = block.write

        def write(pieces, offset):
            if offset == 0:
                self.steps.append(("header", b"".join(bytes(piece) for piece in pieces)))
            else:
                self.steps.append(("pixels", offset))
            return through(pieces, offset)

        monkeypatch.setattr(block, "write", write)


@pytest.mark.parametrize("row", contract_cases.rows("marks.json", "format"))
def test_header_text_has_the_contracts_mark_and_stamps(row):
    header = block_format.header_text(row["sequence"], row["width"], row["height"], writing=row["writing"],
                                      written_ns=row["written"], captured_ns=row.get("captured"))
    assert header == contract_cases.text_bytes(row["text"]) + b"\0"
    if not row["writing"]:
        marked = block_format.marked_form(header)
        assert marked == block_format.header_text(row["sequence"], row["width"], row["height"], writing=True,
                                                  written_ns=row["written"], captured_ns=row.get("captured"))
        assert sum(a != b for a, b in zip(marked, header)) == 1 and len(marked) == len(header)


@pytest.mark.parametrize("row", contract_cases.rows("marks.json", "read"))
def test_mark_is_read_as_the_contract_says(row):
    mark = block_format.read_writer_mark(contract_cases.header_bytes(row))
    assert mark.kind == {"today": block_format.WRITER_OF_TODAY, "marking": block_format.MARKING_WRITER}[row["writer"]]
    expected_state = {"whole": block_format.WHOLE, "being_written": block_format.BEING_WRITTEN}[row.get("state", "whole")]
    assert mark.state == expected_state
    assert (mark.written_ns, mark.captured_ns) == (row.get("written"), row.get("captured"))


@pytest.mark.parametrize("row", contract_cases.rows("marks.json", "found"))
def test_first_mark_over_a_found_header_is_the_contracts(row):
    found = contract_cases.header_bytes({"name": row["name"], "text": row["found"]})
    mark = block_format.mark_of_found_header(found)
    assert mark == (contract_cases.text_bytes(row["mark"]) + b"\0" if "mark" in row else None)


@pytest.mark.parametrize("row", contract_cases.rows("marks.json", "found"))
def test_first_frame_over_a_found_header_writes_the_contracts_mark(channel, monkeypatch, row):
    with quillet.FrameWriter(channel) as holder:
        _plant_header(holder.object_name, contract_cases.text_bytes(row["found"]))
        with quillet.FrameWriter(channel) as writer:
            log = WriteLog(writer, monkeypatch)
            writer.write(1, 1, b"\1\2\3\4")
    expected = [("header", contract_cases.text_bytes(row["mark"]) + b"\0")] if "mark" in row else []
    assert log.steps[:-2] == expected
    assert [kind for kind, _ in log.steps[-2:]] == ["pixels", "header"]


def _plant_header(object_name, text):
    with open("/dev/shm" + object_name, "r+b") as block:
        block.write(text + b"\0")


def test_each_frame_is_marked_then_written_then_headed(channel, monkeypatch):
    with quillet.FrameWriter(channel) as writer:
        writer.write(2, 2, pattern(2, 2))
        first = block_header(writer.object_name) + b"\0"
        log = WriteLog(writer, monkeypatch)
        before = quillet.clock_ns()
        writer.write(3, 1, pattern(3, 1, seed=4))
        after = quillet.clock_ns()
        second = block_header(writer.object_name)
    assert [kind for kind, _ in log.steps] == ["header", "pixels", "header"]
    assert log.steps[0][1] == first.replace(b"|writing=0|", b"|writing=1|")
    assert log.steps[1][1] == block_format.PIXEL_OFFSET
    assert log.steps[2][1] == second + b"\0"
    match = WHOLE_HEADER.fullmatch(second)
    assert match and match.group(1, 2, 3) == (b"1", b"3", b"1"), second
    assert before <= int(match.group(4)) <= after
    assert match.group(5) is None, "no capture time was given"


def test_later_frames_mark_the_writers_own_last_header_and_number_on(channel, monkeypatch):
    with quillet.FrameWriter(channel) as holder:
        _plant_header(holder.object_name, b"5|quillet|64|36|rgba|frame")
        with quillet.FrameWriter(channel) as writer:
            log = WriteLog(writer, monkeypatch)
            writer.write(1, 1, b"\1\2\3\4")
            writer.write(1, 1, b"\1\2\3\4")
    assert [kind for kind, _ in log.steps] == ["header", "pixels", "header"] * 2
    assert WHOLE_HEADER.fullmatch(log.steps[2][1][:-1]).group(1) == b"6", "the numbering goes on"
    assert log.steps[3] == ("header", block_format.marked_form(log.steps[2][1]))
    assert WHOLE_HEADER.fullmatch(log.steps[5][1][:-1]).group(1) == b"7"


def test_capture_time_goes_into_the_header_it_was_given_for(channel):
    with quillet.FrameWriter(channel) as writer:
        captured = quillet.clock_ns()
        writer.write(1, 1, b"\1\2\3\4", captured_ns=captured)
        with_capture = WHOLE_HEADER.fullmatch(block_header(writer.object_name))
        writer.write(1, 1, b"\1\2\3\4")
        without = WHOLE_HEADER.fullmatch(block_header(writer.object_name))
    assert int(with_capture.group(5)) == captured <= int(with_capture.group(4))
    assert without and without.group(5) is None


@pytest.mark.parametrize("captured,error", [(-1, ValueError), (2**63, ValueError), (1.5, TypeError),
                                            ("5", TypeError), (True, TypeError)],
                         ids=["negative", "beyond-64-bits", "float", "text", "bool"])
def test_a_capture_time_that_is_no_stamp_is_refused_before_anything_is_written(channel, captured, error):
    with quillet.FrameWriter(channel) as writer:
        writer.write(1, 1, b"\1\2\3\4")
        before = block_header(writer.object_name)
        with pytest.raises(error):
            writer.write(1, 1, b"\5\6\7\10", captured_ns=captured)
        assert block_header(writer.object_name) == before
        assert writer.sequence == 0


@pytest.mark.parametrize("captured", [True, False], ids=["capture-time-given", "capture-time-left-out"])
def test_the_plugins_reader_reads_a_whole_stamped_frame(channel, tmp_path, captured):
    reader = PluginReader(channel, tmp_path)
    picture = pattern(4, 3)
    with quillet.FrameWriter(channel) as writer:
        before = quillet.clock_ns()
        writer.write(4, 3, picture, captured_ns=before if captured else None)
        after = quillet.clock_ns()
        assert reader.read() == (4, 3, picture)
    expected = {"mark": "whole", "written": reader.mark.get("written")}
    if captured:
        expected["captured"] = before
    assert reader.mark == expected
    assert before <= reader.mark["written"] <= after
    reader.close()


def test_the_plugins_reader_tells_a_writer_that_does_not_mark(channel, tmp_path):
    with quillet.FrameWriter(channel) as holder:
        reader = PluginReader(channel, tmp_path)
        assert reader.mark == {"mark": "none"}, "an empty block"
        _plant_header(holder.object_name, b"0|quillet|1|1|rgba|frame")
        assert reader.read()[:2] == (1, 1)
        assert reader.mark == {"mark": "none"}
        reader.close()


def test_a_writer_stopped_between_mark_and_header_leaves_the_mark(channel, tmp_path, monkeypatch):
    reader = PluginReader(channel, tmp_path)
    with quillet.FrameWriter(channel) as writer:
        writer.write(2, 1, pattern(2, 1))
        assert reader.read() == (2, 1, pattern(2, 1))
        whole = block_header(writer.object_name)
        through = SharedBlock.write

        def stop_at_the_pixels(block, pieces, offset):
            if offset != 0:
                raise OSError("stopped")
            return through(block, pieces, offset)

        monkeypatch.setattr(SharedBlock, "write", stop_at_the_pixels)
        with pytest.raises(OSError, match="stopped"):
            writer.write(2, 1, pattern(2, 1, seed=2))
        assert block_header(writer.object_name) == whole.replace(b"|writing=0|", b"|writing=1|")
        assert reader.read() == (2, 1, pattern(2, 1)), "the earlier picture stays"
        assert reader.mark["mark"] == "writing"
        monkeypatch.undo()
        writer.write(2, 1, pattern(2, 1, seed=3))
        after = WHOLE_HEADER.fullmatch(block_header(writer.object_name))
        assert reader.read() == (2, 1, pattern(2, 1, seed=3))
        assert reader.mark["mark"] == "whole"
    assert after and after.group(1) == b"1", "the frame that failed took no number"
    reader.close()


def test_stamps_are_on_the_monotonic_clock():
    before = time.monotonic_ns()
    reading = quillet.clock_ns()
    after = time.monotonic_ns()
    assert isinstance(reading, int) and before <= reading <= after
