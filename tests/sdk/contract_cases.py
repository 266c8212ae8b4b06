"""The block contract's cases (contract/cases/*.json) as pytest parameters.

A set that is missing, unreadable or empty yields one case that fails, never no case at all."""

import json
import os

import pytest

HEADER_SIZE = 1024


def cases_folder():
    default = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "contract", "cases")
    return os.environ.get("QUILLET_CONTRACT_CASES", default)


class _Unreadable(dict):
    """Stands for the rows of a set that could not be read: any use of it fails the test."""

    def __init__(self, problem):
        super().__init__()
        self.problem = problem

    def __getitem__(self, key):
        pytest.fail(self.problem)

    def get(self, key, default=None):
        pytest.fail(self.problem)


def load(file_name):
    """The parsed JSON of one set, or an _Unreadable."""
    path = os.path.join(cases_folder(), file_name)
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError) as error:
        return _Unreadable("cannot read the contract cases %s: %s" % (path, error))


def layout():
    loaded = load("layout.json")
    if not isinstance(loaded, _Unreadable) and not loaded:
        return _Unreadable("the contract cases layout.json are empty")
    return loaded


def rows(file_name, section, names=None, where=None):
    """The rows of `section` in `file_name`, each a pytest parameter named after its row: those
    called `names` (a missing one is a failing case) or those `where` holds for, else all."""
    loaded = load(file_name)
    problem = getattr(loaded, "problem", None)
    if problem is None:
        found = loaded.get(section) if isinstance(loaded, dict) else None
        if not isinstance(found, list) or not found:
            problem = "the contract cases %s have no rows in %r" % (file_name, section)
        elif not all(isinstance(row, dict) and isinstance(row.get("name"), str) for row in found):
            problem = "every row of %s %r needs a name" % (file_name, section)
        else:
            by_name = {row["name"]: row for row in found}
            if names is not None:
                return [pytest.param(by_name.get(name) or _Unreadable("%s %r has no row %s" % (file_name, section, name)),
                                     id=name) for name in names]
            chosen = [row for row in found if where is None or where(row)]
            if chosen:
                return [pytest.param(row, id=row["name"]) for row in chosen]
            problem = "no row of %s %r is chosen" % (file_name, section)
    return [pytest.param(_Unreadable(problem), id="%s-%s-unreadable" % (file_name, section))]


def text_bytes(value):
    """The bytes of a text as the cases give it: a string, {"hex"}, {"repeat", "count"} or a list."""
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, list):
        return b"".join(text_bytes(part) for part in value)
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, dict) and "repeat" in value:
        return text_bytes(value["repeat"]) * value["count"]
    pytest.fail("not a text of the contract cases: %r" % (value,))


def text(value):
    """A text as Python holds it: bytes that are not UTF-8 become lone surrogates."""
    return text_bytes(value).decode("utf-8", "surrogateescape")


def header_bytes(row):
    """The block's first 1024 bytes for a `parse` row."""
    if "fill" in row:
        fill = text_bytes(row["fill"])
        return (fill * (HEADER_SIZE // len(fill) + 1))[:HEADER_SIZE]
    data = text_bytes(row["text"]) + b"\0"
    assert len(data) <= HEADER_SIZE, "the row %s is longer than a header" % row["name"]
    return data.ljust(HEADER_SIZE, b"\0")
