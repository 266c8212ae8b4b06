"""check_layering.py on a copy of the tree: passes as it is, fails on each kind of planted fault."""

import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_layering.py")
ROOT = os.environ.get("QUILLET_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
TABLE = "scripts/layering/layers.txt"
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")


def copy_tree(destination):
    """The table and every source file of the tree (build trees and hidden folders left out)."""
    for folder, subfolders, files in os.walk(ROOT):
        relative = os.path.relpath(folder, ROOT)
        subfolders[:] = [name for name in subfolders
                         if not name.startswith(".") and not (relative == "." and name.startswith("build"))]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES) or os.path.join(relative, name) == os.path.normpath(TABLE):
                target = destination / relative / name
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(os.path.join(folder, name), target)


@pytest.fixture
def tree(tmp_path):
    copy_tree(tmp_path)
    return tmp_path


def check(tree):
    result = subprocess.run([sys.executable, CHECKER, str(tree), str(tree / TABLE)],
                            capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout + result.stderr


def table_lines(tree):
    """(layer, folder, arrows) of each folder line of the copied table."""
    rows = []
    for line in (tree / TABLE).read_text().splitlines():
        words = line.split("#", 1)[0].split()
        if len(words) >= 3 and words[0].isdigit():
            rows.append((int(words[0]), words[1], words[2:]))
    return rows


def first_header(tree, folder):
    headers = sorted(path for path in (tree / folder).glob("*.h"))
    assert headers, "no header in %s" % folder
    return headers[0]


def append(path, text):
    with open(path, "a", encoding="utf-8") as file:
        file.write(text)
    return len(path.read_text(encoding="utf-8").splitlines())


# A file of an application folder that may not test the operating system.
PLAIN_FILE = "apps/inspect/main.cpp"


def test_the_tree_as_it_is_passes(tree):
    status, output = check(tree)
    assert status == 0, output
    assert "0 violations" in output


def test_an_upward_include_names_the_file_line_and_the_allowed_arrows(tree):
    rows = [row for row in table_lines(tree) if "*" not in row[1]]
    lowest = min(rows, key=lambda row: row[0])
    highest = max((row for row in rows if not row[1].startswith(("tests", "bench", "fuzz"))
                   and list((tree / row[1]).glob("*.h"))), key=lambda row: row[0])
    assert highest[0] > lowest[0]
    including = first_header(tree, lowest[1])
    included = first_header(tree, highest[1]).relative_to(tree).as_posix()
    line = append(including, '#include "%s"\n' % included)
    status, output = check(tree)
    assert status == 1, output
    expected = '%s:%d: includes "%s" (%s, layer %d); %s (layer %d) may include: ' % (
        including.relative_to(tree).as_posix(), line, included, highest[1], highest[0], lowest[1], lowest[0])
    assert expected in output
    assert "1 violation" in output


@pytest.mark.parametrize("lines, complaint", [
    ("7 cycle/a cycle/b\n7 cycle/b cycle/c\n7 cycle/c cycle/a\n", "cycle: cycle/a -> cycle/b -> cycle/c -> cycle/a"),
    ("7 cycle/a cycle/b\n8 cycle/b -\n", "cycle/a (layer 7) points up to cycle/b (layer 8)"),
    ("7 cycle/a nowhere/listed\n", "cycle/a may include nowhere/listed, which is no listed folder or file"),
], ids=["cycle", "arrow_to_higher_layer", "arrow_to_unlisted_folder"])
def test_a_faulty_table_is_refused(tree, lines, complaint):
    for folder in ("cycle/a", "cycle/b", "cycle/c"):
        (tree / folder).mkdir(parents=True)
    append(tree / TABLE, lines)
    status, output = check(tree)
    assert status == 1, output
    assert complaint in output


def test_a_file_in_an_unlisted_folder_fails(tree):
    (tree / "unlisted").mkdir()
    (tree / "unlisted" / "stray.cpp").write_text("int stray;\n")
    status, output = check(tree)
    assert status == 1, output
    assert "unlisted/stray.cpp:1: lies in no folder of the layer table" in output


def test_an_os_conditional_outside_the_allowed_folders_fails(tree):
    line = append(tree / PLAIN_FILE, "#ifdef _WIN32\n#endif\n") - 1
    status, output = check(tree)
    assert status == 1, output
    assert "%s:%d: tests the operating system" % (PLAIN_FILE, line) in output


def test_an_os_conditional_in_a_posix_subfolder_passes(tree):
    folder = tree / "apps" / "inspect" / "posix"
    folder.mkdir()
    (folder / "system.cpp").write_text('#include "apps/inspect/posix/system.h"\n#if defined(__linux__)\n#endif\n')
    (folder / "system.h").write_text("#pragma once\n")
    status, output = check(tree)
    assert status == 0, output


def test_an_unknown_quoted_include_fails_and_an_angled_one_is_a_system_header(tree):
    line = append(tree / PLAIN_FILE, '#include <no_such_system_header.h>\n#include "no/such/header.h"\n')
    status, output = check(tree)
    assert status == 1, output
    assert '%s:%d: includes "no/such/header.h", which is no file of the tree' % (PLAIN_FILE, line) in output
    assert "no_such_system_header" not in output


def test_an_angled_include_is_not_looked_up_beside_the_file(tree):
    # <string.h> in a host header is the C library's, not host/string.h beside it.
    assert (tree / "host" / "string.h").exists()
    append(first_header(tree, "host"), "#include <string.h>\n")
    status, output = check(tree)
    assert status == 0, output


def test_a_pending_arrow_no_include_uses_fails(tree):
    append(tree / TABLE, "pending: apps/inspect -> tests/support\n")
    status, output = check(tree)
    assert status == 1, output
    assert "pending: apps/inspect -> tests/support is used by no include any more" in output
