"""quilletsink under gst-launch-1.0, checked by the plug-in's reader and by quillet-inspect."""

import re
import subprocess

import pytest

import contract_cases
from conftest import PluginReader, block_exists, block_header, gst_environment, gst_launch, inspect

import quillet

CAPS = "video/x-raw,format=RGBA,width=%d,height=%d"


def _reference_picture(tmp_path, pattern, width, height):
    """What videotestsrc makes of the pattern, rows top first, as GStreamer holds every frame."""
    path = tmp_path / "reference.rgba"
    result = gst_launch("videotestsrc", "num-buffers=1", "pattern=" + pattern, "!", CAPS % (width, height),
                        "!", "filesink", "location=" + str(path))
    assert result.returncode == 0, result.stderr
    return path.read_bytes()


@pytest.mark.parametrize("pattern,width,height", [("smpte", 320, 240), ("checkers-8", 7, 5),
                                                  ("gradient", 1920, 1080)],
                         ids=["smpte-320x240", "checkers-odd-size", "gradient-full-hd"])
def test_reader_shows_the_pipeline_picture_upright(channel, tmp_path, pattern, width, height):
    reader = PluginReader(channel, tmp_path)  # holds the block, so it outlives the pipeline
    result = gst_launch("videotestsrc", "num-buffers=1", "pattern=" + pattern, "!", CAPS % (width, height),
                        "!", "quilletsink", "channel=" + channel)
    assert result.returncode == 0, result.stderr
    assert reader.read() == (width, height, _reference_picture(tmp_path, pattern, width, height))
    reader.close()


def test_every_buffer_is_a_frame_and_the_block_goes_with_the_pipeline(channel):
    result = gst_launch("videotestsrc", "num-buffers=5", "!", CAPS % (64, 36), "!",
                        "quilletsink", "channel=" + channel)
    assert result.returncode == 0, result.stderr
    assert not block_exists(quillet.block_object_name(channel)), "the pipeline was the only holder"


# Each buffer is one frame, the first too: shown when prerolled or not, it is written once. The
# sink waits for every buffer however late, so that none is dropped.
@pytest.mark.parametrize("show_preroll", ["true", "false"], ids=["preroll-shown", "preroll-not-shown"])
@pytest.mark.parametrize("row", contract_cases.rows("headers.json", "format",
                                                    names=["FirstFrame", "FifthFrame", "FullHd"]))
def test_sequence_and_size_in_the_header(channel, tmp_path, row, show_preroll):
    reader = PluginReader(channel, tmp_path)
    result = gst_launch("videotestsrc", "num-buffers=%d" % (row["sequence"] + 1), "!",
                        CAPS % (row["width"], row["height"]), "!", "quilletsink", "max-lateness=-1",
                        "show-preroll-frame=" + show_preroll, "channel=" + channel)
    assert result.returncode == 0, result.stderr
    header = block_header(quillet.block_object_name(channel))
    assert header.startswith(contract_cases.text_bytes(row["text"]) + b"|writing=0|written="), header
    assert "sequence %d, width %d, height %d" % (row["sequence"], row["width"], row["height"]) in inspect(channel)
    reader.close()


def _stamps_as_patterns(text):
    """A marks.json header text as a pattern in which each stamp may be any stamp."""
    return re.sub(rb"(written|captured)=\d+", rb"\1=\\d{1,19}", re.escape(text))


# A non-live source the sink does not wait for runs ahead of the clock: its buffers' times are no
# capture times. A sink that waits for each buffer shows it at its time, which is its capture time.
@pytest.mark.parametrize("row,sync", [
    (contract_cases.rows("marks.json", "format", names=["WholeWithBothStamps"])[0], "true"),
    (contract_cases.rows("marks.json", "format", names=["WholeWithoutCapture"])[0], "false"),
    (contract_cases.rows("marks.json", "format", names=["StampZero"])[0], "false"),
], ids=["synced-with-capture", "unsynced-without-capture", "unsynced-second-frame"])
def test_header_has_the_contracts_mark_and_stamps(channel, tmp_path, row, sync):
    row = row.values[0]
    reader = PluginReader(channel, tmp_path)
    # The row's sequence number counts every buffer: a video sink's default drops a buffer that
    # comes more than 20 ms late, which a busy machine makes happen.
    result = gst_launch("videotestsrc", "num-buffers=%d" % (row["sequence"] + 1), "!",
                        CAPS % (row["width"], row["height"]), "!", "quilletsink", "sync=" + sync,
                        "max-lateness=-1", "channel=" + channel)
    assert result.returncode == 0, result.stderr
    header = block_header(quillet.block_object_name(channel))
    assert re.fullmatch(_stamps_as_patterns(contract_cases.text_bytes(row["text"])), header), header
    reader.close()


# Whether or not the sink waits for each buffer: a live source's buffer times are capture times.
@pytest.mark.parametrize("sync", ["true", "false"])
def test_a_live_source_stamps_each_frame_with_its_capture_time(channel, tmp_path, sync):
    reader = PluginReader(channel, tmp_path)
    before = quillet.clock_ns()
    result = gst_launch("videotestsrc", "is-live=true", "num-buffers=5", "!", CAPS % (64, 36), "!",
                        "quilletsink", "sync=" + sync, "channel=" + channel)
    after = quillet.clock_ns()
    assert result.returncode == 0, result.stderr
    assert reader.read()[:2] == (64, 36)
    assert reader.mark["mark"] == "whole", reader.mark
    assert before <= reader.mark["written"] <= after, reader.mark
    assert before <= reader.mark["captured"] <= reader.mark["written"], reader.mark
    reader.close()


def test_a_non_live_source_the_sink_does_not_wait_for_gives_no_capture_time(channel, tmp_path):
    reader = PluginReader(channel, tmp_path)
    result = gst_launch("videotestsrc", "num-buffers=5", "!", CAPS % (64, 36), "!", "quilletsink", "sync=false",
                        "channel=" + channel)
    assert result.returncode == 0, result.stderr
    assert reader.read()[:2] == (64, 36)
    assert reader.mark["mark"] == "whole" and "written" in reader.mark, reader.mark
    assert "captured" not in reader.mark, reader.mark
    reader.close()


@pytest.mark.parametrize("row", contract_cases.rows("names.json", "encode",
                                                    names=["Guid", "SpaceSlashPercent", "Cjk"]))
def test_block_takes_the_contracts_object_name(tmp_path, row):
    channel = contract_cases.text(row["channel"])
    reader = PluginReader(channel, tmp_path)
    # Quoted, as gst-launch-1.0 parses its words again: the channel may hold blanks.
    quoted = '"%s"' % channel.replace("\\", "\\\\").replace('"', '\\"')
    result = gst_launch("videotestsrc", "num-buffers=1", "!", CAPS % (4, 2), "!", "quilletsink", "channel=" + quoted)
    assert result.returncode == 0, result.stderr
    assert block_exists(contract_cases.text(row["object_name"])), "the reader holds it"
    assert reader.read()[:2] == (4, 2)
    reader.close()


@pytest.mark.parametrize("row", contract_cases.rows("frames.json", "frames", where=lambda row: row.get("pipeline")))
def test_frame_size_fits_the_block_as_the_contract_says(channel, tmp_path, row):
    reader = PluginReader(channel, tmp_path)
    result = gst_launch("videotestsrc", "num-buffers=1", "!", CAPS % (row["width"], row["height"]), "!",
                        "quilletsink", "channel=" + channel)
    if row["fits"]:
        assert result.returncode == 0, result.stderr
        assert reader.read()[:2] == (row["width"], row["height"])
    else:
        assert result.returncode != 0
        assert "do not fit the frame block" in result.stderr + result.stdout
    reader.close()


@pytest.mark.parametrize("sink,size,message", [
    ("quilletsink", (64, 36), "No channel set"),
    ("quilletsink channel=\"\"", (64, 36), "No channel set"),
], ids=["no-channel", "empty-channel"])
def test_bad_settings_fail_the_pipeline_with_a_message(sink, size, message):
    result = gst_launch("videotestsrc", "num-buffers=2", "!", CAPS % size, "!", *sink.split())
    assert result.returncode != 0
    assert message in result.stderr + result.stdout


@pytest.mark.parametrize("row", contract_cases.rows("names.json", "encode", names=["OneByteTooLong"]))
def test_channel_too_long_fails_the_pipeline_with_a_message(row):
    result = gst_launch("videotestsrc", "num-buffers=2", "!", CAPS % (64, 36), "!", "quilletsink",
                        "channel=" + contract_cases.text(row["channel"]))
    assert result.returncode != 0
    assert "Cannot open the frame block" in result.stderr + result.stdout


def _inspected():
    result = subprocess.run(["gst-inspect-1.0", "quilletsink"], capture_output=True, text=True,
                            env=gst_environment(), timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_gst_inspect_documents_the_element():
    report = _inspected()
    for text in ("Quillet frame block sink", "channel", "format: RGBA"):
        assert text in report


def test_caps_bound_the_frame_by_the_contracts_largest_side():
    bounds = re.findall(r"^\s*(width|height): \[ 1, (\d+) \]$", _inspected(), re.MULTILINE)
    largest = contract_cases.layout()["max_pixels"]
    assert sorted(bounds) == [("height", str(largest)), ("width", str(largest))]
