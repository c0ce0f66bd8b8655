"""When two entry names would be one file once written: the rule that make_archive.py and
split_output.py share, and the numbering that split_output.py gives a name that is taken.

Names are compared as the file systems that ignore case compare them: NTFS upper-cases each
code point by a table of one-to-one mappings, and APFS also takes a composed and a decomposed
accent for one. So two names are one file when they are equal after NFC and that upper-casing:
"A.txt" and "a.txt"; "é" as one code point and as e with U+0301; "σ", "ς" and "Σ", whose upper
case is "Σ" for all three. A code point whose upper case is longer than one ("ß" gives "SS",
"ﬁ" gives "FI") stays as it is, so "straße" and "strasse", or "ﬁle" and "file", are two files,
as they are there. Python 3 standard library only.
"""
import re
import unicodedata

SEPARATORS = re.compile(r"[/\\]")


def parts(name):
    """The folder and file names of a path; `/` and `\\` both separate them."""
    return SEPARATORS.split(name)


def key(name):
    """What the file systems compare: equal keys are one file."""
    return "".join(upper if len(upper) == 1 else c
                   for c in unicodedata.normalize("NFC", name) for upper in [c.upper()])


def numbered(name, n):
    """The name with " (n)" before its last extension: "a (2).txt", "archive.tar (2).gz",
    "noext (2)", ".hidden (2)"."""
    stem, _, extension = name.rpartition(".")
    if not stem:
        return "%s (%d)" % (name, n)
    return "%s (%d).%s" % (stem, n, extension)


class Tree:
    """The files and folders that the paths added so far take, each with the owner that the
    caller gave (the first that took it, for a folder). A path is a list of names, as parts()
    gives."""

    def __init__(self):
        self.files = {}
        self.folders = {}

    def holder(self, path):
        """The owner of a file where path needs a folder, or of a file or folder where path
        needs its file; or None when path is free."""
        for k in range(1, len(path)):
            folder = key("/".join(path[:k]))
            if folder in self.files:
                return self.files[folder]
        file = key("/".join(path))
        return self.files.get(file, self.folders.get(file))

    def add(self, path, owner):
        for k in range(1, len(path)):
            self.folders.setdefault(key("/".join(path[:k])), owner)
        self.files[key("/".join(path))] = owner

    def add_apart(self, path, owner):
        """Adds path, its first name that is taken numbered (2), (3), ... until it is free, and
        the later names too where they need it; returns the path as added."""
        placed = []
        for k, name in enumerate(path):
            as_file = k == len(path) - 1
            numbered_name, n = name, 1
            while self._taken(placed + [numbered_name], as_file):
                n += 1
                numbered_name = numbered(name, n)
            placed.append(numbered_name)
        self.add(placed, owner)
        return placed

    def _taken(self, path, as_file):
        # A folder may be shared by many paths; only a file stands in its way.
        path_key = key("/".join(path))
        return path_key in self.files or (as_file and path_key in self.folders)
