"""watch.sh shows the scene of a host that publishes its canvas (quillet-host --publish CHANNEL):
the example run as written, its window found on a virtual screen, the canvas upright in it."""

import os
import shutil
import subprocess

import quillet
from conftest import gst_environment
from test_quilletsrc import EXAMPLES, VirtualScreen, _interrupt, _rows_of, _wait_for

RED, BLUE = bytes([255, 0, 0, 255]), bytes([0, 0, 255, 255])


def _host_folder(tmp_path):
    """A host installation of its own, as a user lays one out: the host, its API library, the
    plug-in, the demo companion, the writer library the companion links, and the shaders."""
    built = os.environ.get("QUILLET_RUN_DIR")
    assert built, "QUILLET_RUN_DIR is not set; run these tests through ctest"
    folder = tmp_path / "host"
    (folder / "plugins" / "VantorQuillet").mkdir(parents=True)
    for name in ["quillet-host", "libHostApi.so", "libquillet-writer.so.1", "plugins/Quillet.so",
                 "plugins/VantorQuillet/Quillet.exe"]:
        shutil.copy2(os.path.join(built, name), folder / name)
    shutil.copytree(os.path.join(built, "shaders"), folder / "shaders")
    return folder


def test_watch_example_shows_a_publishing_hosts_canvas_upright(channel, tmp_path):
    # The companion's test pattern fills the canvas: the top half red, the bottom half blue on the
    # left and the key colour on the right.
    width, height = 64, 48
    folder = _host_folder(tmp_path)
    scene_key = channel[:-1] + "-scene}"
    (folder / "scenes.json").write_text(
        '{"canvas": {"width": %d, "height": %d}, "scenes": {"Scene 1": {"sceneGuid": "%s", '
        '"Quillet": {"class": "Vantor直播Quillet", "x": 0, "y": 0}}}}' % (width, height, scene_key))
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    environment.update(QUILLET_COMPANION_PATTERN="test", QUILLET_COMPANION_SIZES="%dx%d:600" % (width, height))
    screen = VirtualScreen()
    log = open(tmp_path / "watch.txt", "w")
    host = watch = None
    try:
        host = subprocess.Popen([str(folder / "quillet-host"), "--seconds", "600", "--publish", channel],
                                cwd=folder, stdout=log, stderr=subprocess.STDOUT, env=environment)
        watch = subprocess.Popen(["sh", os.path.join(EXAMPLES, "watch.sh"), channel], stdout=log,
                                 stderr=subprocess.STDOUT, env=dict(gst_environment(), DISPLAY=screen.display))
        seen = {}

        def shown():
            picture = screen.picture(tmp_path)
            seen["red"], seen["blue"] = _rows_of(picture, RED, screen.WIDTH), _rows_of(picture, BLUE, screen.WIDTH)
            whole = seen["red"][1] == width * height // 2 and seen["blue"][1] == width * height // 4
            return whole or host.poll() is not None or watch.poll() is not None

        _wait_for(shown, "the host's canvas on the screen")
        assert host.poll() is None and watch.poll() is None, (tmp_path / "watch.txt").read_text()
        (red_rows, _), (blue_rows, _) = seen["red"], seen["blue"]
        # The window holds the canvas at its own size, the red half above the blue quarter.
        assert len(red_rows) == len(blue_rows) == height // 2 and max(red_rows) + 1 == min(blue_rows)
    finally:
        for process in (watch, host):
            if process is not None:
                _interrupt(process)
        log.close()
        screen.close()
    assert host.returncode == 130, (tmp_path / "watch.txt").read_text()
    # The block went with the host and the watcher, its last two holders.
    _wait_for(lambda: not os.path.exists("/dev/shm" + quillet.block_object_name(channel)), "the block's name to go")
