"""quilletsink under gst-launch-1.0, checked by the plug-in's reader and by quillet-inspect."""

import subprocess

import pytest

from conftest import PluginReader, block_exists, gst_environment, gst_launch, inspect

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


def test_sequence_and_size_in_the_header(channel, tmp_path):
    reader = PluginReader(channel, tmp_path)
    # Without the preroll frame, which a video sink otherwise shows twice.
    result = gst_launch("videotestsrc", "num-buffers=5", "!", CAPS % (64, 36), "!",
                        "quilletsink", "show-preroll-frame=false", "channel=" + channel)
    assert result.returncode == 0, result.stderr
    assert 'header:   "4|quillet|64|36|rgba|frame"' in inspect(channel)
    reader.close()


@pytest.mark.parametrize("sink,size,message", [
    ("quilletsink", (64, 36), "No channel set"),
    ("quilletsink channel=\"\"", (64, 36), "No channel set"),
    ("quilletsink channel=" + "x" * 300, (64, 36), "Cannot open the frame block"),
    ("quilletsink channel={gst-too-large}", (2048, 1024), "do not fit the frame block"),
], ids=["no-channel", "empty-channel", "channel-too-long", "frame-beyond-the-block"])
def test_bad_settings_fail_the_pipeline_with_a_message(sink, size, message):
    result = gst_launch("videotestsrc", "num-buffers=2", "!", CAPS % size, "!", *sink.split())
    assert result.returncode != 0
    assert message in result.stderr + result.stdout


def test_gst_inspect_documents_the_element():
    result = subprocess.run(["gst-inspect-1.0", "quilletsink"], capture_output=True, text=True,
                            env=gst_environment(), timeout=60)
    assert result.returncode == 0, result.stderr
    for text in ("Quillet frame block sink", "channel", "format: RGBA"):
        assert text in result.stdout
