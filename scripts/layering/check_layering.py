#!/usr/bin/env python3
"""Checks that every #include in the tree follows the layer table (layers.txt).

usage: check_layering.py ROOT [TABLE]

Prints each violation as `file:line: what`, then a count; exits 1 on any violation, 2 when the
table cannot be read, 0 otherwise. The table's format is described at its top.
"""

import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")
OS_FOLDER_NAMES = ("posix", "win32")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
OS_CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|__linux__|__APPLE__)\b")


class TableError(Exception):
    pass


class Entry:
    """One line of the table: a folder (or a pattern whose `*` stands for one path segment)."""

    def __init__(self, layer, folder, arrows, line):
        self.layer = layer
        self.folder = folder
        self.arrows = arrows  # as written: folders, files, patterns, or "below"
        self.line = line

    def matches(self, folder):
        return fnmatch.fnmatchcase(folder, self.folder) and folder.count("/") == self.folder.count("/")


class Table:
    def __init__(self, path):
        self.path = path
        self.include_roots = ["."]
        self.ignore = []
        self.os_conditionals = []
        self.pending = {}  # (from, to) -> table line
        self.pending_os = {}  # file -> table line
        self.entries = []

    def entry_of_folder(self, folder):
        """The entry for a folder (the folder itself or its nearest listed ancestor) and the
        concrete folder it stands for, or (None, None)."""
        parts = folder.split("/") if folder not in ("", ".") else []
        for depth in range(len(parts), 0, -1):
            candidate = "/".join(parts[:depth])
            exact = [entry for entry in self.entries if entry.folder == candidate]
            if exact:
                return exact[0], candidate
            pattern = [entry for entry in self.entries if "*" in entry.folder and entry.matches(candidate)]
            if pattern:
                return pattern[0], candidate
        return None, None

    def entry_named(self, folder):
        return next((entry for entry in self.entries if entry.folder == folder), None)


def read_table(path):
    table = Table(path)
    seen = {}
    with open(path, encoding="utf-8") as lines:
        for number, raw in enumerate(lines, 1):
            text = raw.split("#", 1)[0].strip()
            if not text:
                continue
            where = "%s:%d" % (path, number)
            key, colon, value = text.partition(":")
            if colon and " " not in key:
                words = value.split()
                if key == "include-roots":
                    table.include_roots = words
                elif key == "ignore":
                    table.ignore = words
                elif key == "os-conditionals":
                    table.os_conditionals = words
                elif key == "pending":
                    if len(words) != 3 or words[1] != "->":
                        raise TableError("%s: a pending line is `pending: FOLDER -> FOLDER`" % where)
                    table.pending[(words[0], words[2])] = number
                elif key == "pending-os":
                    for file in words:
                        table.pending_os[file] = number
                else:
                    raise TableError("%s: unknown setting %r" % (where, key))
                continue
            words = text.split()
            if len(words) < 3 or not words[0].isdigit():
                raise TableError("%s: a folder line is `LAYER FOLDER ARROWS...` (`-` for none)" % where)
            folder = words[1].rstrip("/")
            if folder in seen:
                raise TableError("%s: %s is listed twice (first on line %d)" % (where, folder, seen[folder]))
            seen[folder] = number
            arrows = [] if words[2:] == ["-"] else words[2:]
            table.entries.append(Entry(int(words[0]), folder, arrows, number))
    return table


def check_table(table, root):
    """The table's own faults: arrows upward, to unlisted folders, and cycles."""
    problems = []
    edges = {}
    for entry in table.entries:
        targets = []
        for arrow in entry.arrows:
            if arrow == "below":
                targets += [other for other in table.entries if other.layer < entry.layer]
                continue
            target = table.entry_named(arrow)
            if target is None:
                # A single file: it belongs to the listed folder holding it.
                target, _ = table.entry_of_folder(os.path.dirname(arrow))
                if target is None or not os.path.isfile(os.path.join(root, arrow)):
                    problems.append("%s:%d: %s may include %s, which is no listed folder or file"
                                    % (table.path, entry.line, entry.folder, arrow))
                    continue
            if target.layer > entry.layer:
                problems.append("%s:%d: %s (layer %d) points up to %s (layer %d)"
                                % (table.path, entry.line, entry.folder, entry.layer, target.folder, target.layer))
            if target is not entry:
                targets.append(target)
        edges[entry.folder] = targets
    problems += find_cycles(table, edges)
    return problems


def find_cycles(table, edges):
    problems = []
    state = {}  # folder -> "open" while on the path, "done" after
    path = []

    def visit(entry):
        state[entry.folder] = "open"
        path.append(entry.folder)
        for target in edges[entry.folder]:
            if state.get(target.folder) == "open":
                cycle = path[path.index(target.folder):] + [target.folder]
                problems.append("%s:%d: the arrows form a cycle: %s" % (table.path, entry.line, " -> ".join(cycle)))
            elif target.folder not in state:
                visit(target)
        path.pop()
        state[entry.folder] = "done"

    for entry in table.entries:
        if entry.folder not in state:
            visit(entry)
    return problems


def source_files(root, table):
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        subfolders[:] = sorted(
            name for name in subfolders
            if not name.startswith(".")
            and not any(fnmatch.fnmatchcase(name if relative_folder == "." else relative_folder + "/" + name,
                                            pattern) for pattern in table.ignore))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield name if relative_folder == "." else relative_folder + "/" + name


def resolve(root, table, including_file, quote, path):
    """The included file's path relative to the root, or None when it is not in the tree."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.dirname(including_file))
    candidates += table.include_roots
    for base in candidates:
        candidate = os.path.normpath(os.path.join(base, path)).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def allowed_arrows(table, entry):
    words = []
    for arrow in entry.arrows:
        words.append(arrow)
    return " ".join(words) if words else "nothing else"


def may_include(table, entry, own_folder, target_entry, target_folder, target_file):
    if target_folder == own_folder:
        return True
    for arrow in entry.arrows:
        if arrow == "below":
            if target_entry.layer < entry.layer:
                return True
        elif arrow == target_file:
            return True
        elif target_entry.folder == arrow:
            # Only the concrete folder a pattern stands for, or the listed folder itself.
            if "*" not in arrow or target_folder == arrow:
                return True
            if fnmatch.fnmatchcase(target_folder, arrow):
                return True
    return False


def os_conditionals_allowed(table, file, entry):
    folder = os.path.dirname(file)
    if any(part in OS_FOLDER_NAMES for part in folder.split("/")):
        return True
    if file in table.pending_os:
        return True
    for pattern in table.os_conditionals:
        probe = Entry(0, pattern, [], 0)
        if folder == pattern or probe.matches(folder) or entry.folder == pattern:
            return True
    return False


def check_files(root, table):
    problems = []
    used_pending = set()
    used_pending_os = set()
    for file in source_files(root, table):
        entry, own_folder = table.entry_of_folder(os.path.dirname(file))
        if entry is None:
            problems.append("%s:1: lies in no folder of the layer table; add its folder to layers.txt" % file)
            continue
        with open(os.path.join(root, file), encoding="utf-8", errors="replace") as source:
            lines = source.read().splitlines()
        for number, line in enumerate(lines, 1):
            if OS_CONDITIONAL.match(line):
                if file in table.pending_os:
                    used_pending_os.add(file)
                elif not os_conditionals_allowed(table, file, entry):
                    problems.append("%s:%d: tests the operating system (%s); %s may not: put the code in a "
                                    "posix/ or win32/ subfolder" % (file, number, line.strip(), entry.folder))
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, path = match.groups()
            target_file = resolve(root, table, file, quote, path)
            if target_file is None:
                if quote == '"':
                    problems.append('%s:%d: includes "%s", which is no file of the tree' % (file, number, path))
                continue  # a system header
            target_entry, target_folder = table.entry_of_folder(os.path.dirname(target_file))
            if target_entry is None:
                problems.append("%s:%d: includes %s, which lies in no folder of the layer table"
                                % (file, number, target_file))
                continue
            if may_include(table, entry, own_folder, target_entry, target_folder, target_file):
                continue
            pending = (entry.folder, target_entry.folder)
            if pending in table.pending or (own_folder, target_folder) in table.pending:
                used_pending.add(pending if pending in table.pending else (own_folder, target_folder))
                continue
            shown = '"%s"' % path if quote == '"' else "<%s>" % path
            problems.append("%s:%d: includes %s (%s, layer %d); %s (layer %d) may include: %s"
                            % (file, number, shown, target_folder, target_entry.layer, own_folder, entry.layer,
                               allowed_arrows(table, entry)))
    for arrow, number in sorted(table.pending.items(), key=lambda item: item[1]):
        if arrow not in used_pending:
            problems.append("%s:%d: pending: %s -> %s is used by no include any more; delete the line"
                            % (table.path, number, arrow[0], arrow[1]))
    for file, number in sorted(table.pending_os.items(), key=lambda item: item[1]):
        if file not in used_pending_os:
            problems.append("%s:%d: pending-os: %s tests the operating system no more (or is gone); "
                            "delete it" % (table.path, number, file))
    return problems


def main(arguments):
    if len(arguments) not in (1, 2):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = arguments[0]
    table_path = arguments[1] if len(arguments) == 2 else os.path.join(os.path.dirname(__file__), "layers.txt")
    try:
        table = read_table(table_path)
    except (OSError, TableError) as error:
        print("layering: %s" % error, file=sys.stderr)
        return 2
    problems = check_table(table, root)
    if not problems:
        problems = check_files(root, table)
    for problem in problems:
        print(problem)
    print("layering: %d violation%s" % (len(problems), "" if len(problems) == 1 else "s"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
