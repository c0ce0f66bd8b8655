"""Extract mode holds what the stream gave against each archive's central directory. Archives
made by Info-ZIP zip, each with one field or record damaged as real damage does: what the
directory names and the stream did not give comes out by a second look from a file (and stays
named, not found, from a pipe); what the two views disagree on is a finding; an archive that
contradicts itself gives 9, one whose directory is missing entries 8, one whose named entries
did not all come out 7. What only the directory holds, the mode bits and links of entries made
on Unix, reaches the files."""
import os
import shutil
import stat
import struct
import subprocess
import sys
import unittest
import zipfile

from extraction import NULL_DEVICE, extract, tree
from harness import ON_WINDOWS, TempDir
from zipfixture import central_header, end_of_central_dir, local_header

CONTENTS = {
    "a.txt": b"alpha\n" * 50,
    "b.txt": b"".join(b"bravo line %d\n" % i for i in range(2000)),
    "c.txt": b"charlie\n" * 300,
}


def zip_archive(tmp):
    """Info-ZIP's archive of CONTENTS: a.txt stored, the rest deflated."""
    folder = tmp.file("made")
    os.mkdir(folder)
    for name, data in CONTENTS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    path = tmp.file("made.zip")
    subprocess.run(["zip", "-q", "-X", "-0", path, "a.txt"], cwd=folder, check=True)
    subprocess.run(["zip", "-q", "-X", path, "b.txt", "c.txt"], cwd=folder, check=True)
    with open(path, "rb") as f:
        return f.read()


def headers(data):
    """Local header offsets by name, and where the central directory begins."""
    with zipfile.ZipFile(_Bytes(data)) as z:
        offsets = {i.filename: i.header_offset for i in z.infolist()}
    return offsets, struct.unpack_from("<I", data, data.rindex(b"PK\x05\x06") + 16)[0]


class _Bytes:
    """A seekable view of bytes for zipfile."""

    def __init__(self, data):
        import io
        self.io = io.BytesIO(data)

    def __getattr__(self, name):
        return getattr(self.io, name)


def put(data, at, new):
    return data[:at] + new + data[at + len(new):]


def signature_destroyed(data):
    return put(data, headers(data)[0]["b.txt"], b"XXXX")


def method_garbled(data):
    return put(data, headers(data)[0]["b.txt"] + 8, b"\x63\x00")


def zombie(data):
    """b.txt's local header says stored, its central header deflate."""
    return put(data, headers(data)[0]["b.txt"] + 8, b"\x00\x00")


def name_length_garbled(data):
    return put(data, headers(data)[0]["b.txt"] + 26, b"\x40")


def name_garbled(data):
    return put(data, headers(data)[0]["b.txt"] + 30, b"q")


def directory_zeroed(data):
    start = headers(data)[1]
    end = data.rindex(b"PK\x05\x06")
    return data[:start] + bytes(end - start) + data[end:]


def head_cut(data):
    return data[headers(data)[0]["b.txt"] - 7:]


def second_end_record(data):
    return data + end_of_central_dir()


def copy_before(data):
    """A copy of a.txt's entry stands before the archive, which the directory does not name."""
    return data[:headers(data)[0]["b.txt"]] + data


# Each damage: what the findings' kinds are and the status, from a file and from a pipe, and
# whether every file of CONTENTS comes out with its bytes from a file.
CASES = [
    ("intact", lambda d: d, ([], 0), ([], 0)),
    ("a destroyed signature", signature_destroyed,
     (["named_not_found"], 9), (["named_not_found"], 7)),
    ("a garbled method", method_garbled, (["differs"], 9), (["differs"], 7)),
    ("a zombie entry", zombie, (["differs"], 9), (["differs"], 7)),
    ("a garbled name length", name_length_garbled, (["differs"], 9), (["differs"], 7)),
    ("a garbled name", name_garbled, (["differs"], 9), (["differs"], 9)),
    ("a zeroed directory", directory_zeroed,
     (["directory_count", "not_named", "not_named", "not_named"], 8),
     (["directory_count", "not_named", "not_named", "not_named"], 8)),
    ("a head cut", head_cut, (["named_not_found"], 7), (["named_not_found"], 7)),
    ("a second end record", second_end_record, (["second_end_record"], 9),
     (["second_end_record"], 9)),
    ("a copy before the archive", copy_before, (["not_named"], 9), (["not_named"], 9)),
]


@unittest.skipUnless(shutil.which("zip"), "Info-ZIP zip makes these archives")
class HeldAgainstTheDirectory(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.made = zip_archive(self.tmp)

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_damage_gives_its_findings_and_status(self):
        for what, damage, from_file, from_pipe in CASES:
            data = damage(self.made)
            source = self.tmp.file(what.replace(" ", "_") + ".zip", data)
            with self.subTest(what, input="file"):
                folder = self.tmp.file(what.replace(" ", "_"))
                result = extract(self, source, folder)
                self.assertEqual((result.kinds(), result.status), from_file)
                files = tree(folder)
                if from_file[1] in (0, 9):
                    for name, content in CONTENTS.items():
                        self.assertEqual(files.get(name), content, name)
            with self.subTest(what, input="pipe"):
                result = extract(self, "-", NULL_DEVICE, input=data)
                self.assertEqual((result.kinds(), result.status), from_pipe)

    def test_what_a_second_look_gets_out_says_so(self):
        data = signature_destroyed(self.made)
        result = extract(self, self.tmp.file("a.zip", data), self.tmp.file("out"))
        [second] = [e for e in result.entries if e.get("found_by") == "directory"]
        self.assertEqual((second["name_text"], second["verdict"], second["offset"]),
                         ("b.txt", "ok", headers(self.made)[0]["b.txt"]))
        [finding] = result.findings
        self.assertEqual((finding["name_text"], finding["found_by"]), ("b.txt", "directory"))
        self.assertEqual(result.summary["found_by_directory"], 1)

    def test_a_head_cut_names_every_entry_lost_and_the_shift(self):
        data = head_cut(self.made)
        result = extract(self, self.tmp.file("a.zip", data), self.tmp.file("out"))
        cut = headers(self.made)[0]["b.txt"] - 7
        [lost] = result.findings
        self.assertEqual((lost["name_text"], lost["offset"]), ("a.txt", -cut))
        self.assertEqual(result.summary["shift"], -cut)
        self.assertEqual(result.not_found_lines, [
            b"zipwalk: a.txt at offset %d: named by the central directory, not found" % -cut])

    def test_differs_names_the_fields(self):
        cases = [(method_garbled, ["method"]), (zombie, ["method"]),
                 (name_garbled, ["name"])]
        for damage, fields in cases:
            with self.subTest(damage.__name__):
                result = extract(self, self.tmp.file(damage.__name__ + ".zip",
                                                     damage(self.made)), NULL_DEVICE)
                [finding] = result.findings
                self.assertEqual(finding["differs"], fields)
                central = [r for r in result.records if r["record"] == "central_header" and
                           r["name"] == "b.txt"]
                self.assertEqual(central[0]["differs"], fields)

    def test_overlapping_entries_are_found(self):
        # A stored entry whose data quotes the whole entry after it, as an overlapping bomb's
        # entries do: both named, the inner one found inside the proven outer one.
        inner = local_header(crc=0x3610A686, csize=5, usize=5, name=b"in.txt") + b"hello"
        outer = local_header(crc=zipfile.crc32(inner), csize=len(inner), usize=len(inner),
                             name=b"out.bin") + inner
        inner_at = len(outer) - len(inner)
        central = (central_header(crc=zipfile.crc32(inner), csize=len(inner), usize=len(inner),
                                  name=b"out.bin") +
                   central_header(crc=0x3610A686, csize=5, usize=5, offset=inner_at,
                                  name=b"in.txt"))
        data = outer + central + end_of_central_dir(entries_on_disk=2, entries=2,
                                                    dir_size=len(central),
                                                    dir_offset=len(outer))
        result = extract(self, self.tmp.file("bomb.zip", data), self.tmp.file("out"))
        self.assertEqual(result.kinds(), ["named_not_found", "overlaps"])
        self.assertEqual(result.findings[1]["offset"], inner_at)
        self.assertEqual(result.findings[1]["overlaps"], 0)
        self.assertEqual(result.status, 9)

    def test_one_segment_of_a_split_archive_is_named_as_such(self):
        folder = self.tmp.file("made")
        path = self.tmp.file("split.zip")
        big = os.urandom(200000)
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.write(big)
        subprocess.run(["zip", "-q", "-s", "64k", path, "big.bin", "a.txt"], cwd=folder,
                       check=True)
        result = extract(self, path, self.tmp.file("out"))
        self.assertEqual(result.status, 7)
        self.assertIn("other_disk", result.kinds())
        self.assertIn("named_not_found", result.kinds())


@unittest.skipUnless(shutil.which("zip") and hasattr(os, "symlink"),
                     "Info-ZIP zip on Linux makes these entries")
class WhatOnlyTheDirectoryHolds(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_modes_and_links_reach_the_files(self):
        made = self.tmp.file("made")
        os.mkdir(made)
        os.mkdir(os.path.join(made, "sub"))
        for name, mode in (("run.sh", 0o755), ("plain.txt", 0o644), ("secret", 0o600),
                           ("sub/target.txt", 0o644)):
            with open(os.path.join(made, name), "wb") as f:
                f.write(name.encode())
            os.chmod(os.path.join(made, name), mode)
        os.chmod(os.path.join(made, "run.sh"), 0o4755)  # setuid: never given
        os.symlink("sub/target.txt", os.path.join(made, "inside"))
        os.symlink("../target.txt", os.path.join(made, "sub", "up"))
        os.symlink("../../etc/passwd", os.path.join(made, "sub", "out"))
        os.symlink("/etc/passwd", os.path.join(made, "absolute"))
        path = self.tmp.file("made.zip")
        subprocess.run(["zip", "-q", "-y", "-r", path, "."], cwd=made, check=True)
        folder = self.tmp.file("out")
        old = os.umask(0o022)
        try:
            result = extract(self, path, folder)
        finally:
            os.umask(old)
        refused = {f["offset"]: f["why"] for f in result.findings}
        by_offset = {e["offset"]: e["name_text"] for e in result.entries}
        refused = {by_offset[o]: why for o, why in refused.items()}
        self.assertEqual(result.status, 0)
        if ON_WINDOWS:
            # No links and no mode bits: each link stays the file holding its target.
            self.assertEqual(refused, dict.fromkeys(("inside", "sub/up", "sub/out", "absolute"),
                                                    "links are not made on Windows"))
            with open(os.path.join(folder, "inside"), "rb") as f:
                self.assertEqual(f.read(), b"sub/target.txt")
            return
        mode = lambda name: stat.S_IMODE(os.lstat(os.path.join(folder, name)).st_mode)
        self.assertEqual((mode("run.sh"), mode("plain.txt"), mode("secret")),
                         (0o755, 0o644, 0o600))
        self.assertEqual(os.readlink(os.path.join(folder, "inside")), "sub/target.txt")
        self.assertEqual(os.readlink(os.path.join(folder, "sub", "up")), "../target.txt")
        for name in ("sub/out", "absolute"):
            self.assertFalse(os.path.islink(os.path.join(folder, name)), name)
        self.assertEqual(refused, {"sub/out": "its target leaves the folder",
                                   "absolute": "its target is absolute"})


if __name__ == "__main__":
    unittest.main()
