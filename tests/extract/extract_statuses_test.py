"""Extract mode where not everything can come out whole, and where it must not write at all: an
archive cut short gives every entry before the cut whole and the cut one's bytes so far (status
8, or 7 where the cut falls in an entry's data and its decoder or its check fails); entries of
other methods and encrypted ones are named and give 7; two joined archives give every entry of
both, the second's clashing names numbered; a folder that is not empty, a file, or a folder
whose parent is missing gives 3, and nothing is written."""
import os
import subprocess
import unittest
import zipfile
import zlib

from extraction import check_files, extract, fingerprints, tree
from harness import TempDir, run
from unseekable import Unseekable
from zipfixture import Entry, archive


def deflated(content):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return packer.compress(content) + packer.flush()


def text(label, n):
    return b"".join(b"%s line %d\n" % (label, i) for i in range(n))


ORIGINALS = {
    "first.bin": bytes(range(256)) * 12,
    "second.txt": text(b"second, deflated", 800),
    "third.txt": text(b"third, stored and streamed", 60),
    "fourth.txt": text(b"fourth, deflated and streamed", 800),
}


def cut_fixture():
    """An archive of a stored and a deflated entry with sizes, then a stored and a deflated one
    streamed; and where each entry's data lies, by name: (start, length)."""
    o = ORIGINALS
    entries = [
        Entry(b"first.bin", o["first.bin"]),
        Entry(b"second.txt", deflated(o["second.txt"]), method=8, usize=len(o["second.txt"]),
              crc=zlib.crc32(o["second.txt"])),
        Entry(b"third.txt", o["third.txt"], descriptor=True),
        Entry(b"fourth.txt", deflated(o["fourth.txt"]), method=8, descriptor=True,
              usize=len(o["fourth.txt"]), crc=zlib.crc32(o["fourth.txt"])),
    ]
    data = archive(entries)[0]
    return data, {e.name.decode(): (data.index(e.name) + len(e.name), len(e.data))
                  for e in entries}


def in_data_of(name):
    return lambda data, spans: spans[name][0] + spans[name][1] // 2


def in_header_of(name, at):
    return lambda data, spans: spans[name][0] - 30 - len(name) + at


# What becomes of the entry a cut falls in.
IN_PART = "its bytes so far, failed"
IN_PART_UNCHECKED = "its bytes so far, with nothing to check them against"
NOTHING = "nothing: its name and sizes are made up"

# (where, the cut's offset from the archive and its spans, how many entries come whole before
# it, what becomes of the next one (None: no more entries), the status)
CUTS = [
    ("in a stored entry's data", in_data_of("first.bin"), 0, IN_PART, 7),
    ("in a deflated entry's data", in_data_of("second.txt"), 1, IN_PART, 7),
    ("in a streamed stored entry's data", in_data_of("third.txt"), 2, IN_PART, 7),
    ("in a streamed deflated entry's data", in_data_of("fourth.txt"), 3, IN_PART, 7),
    ("in a local header's name", in_header_of("second.txt", 33), 1, NOTHING, 7),
    ("in a local header's lengths", in_header_of("third.txt", 27), 2, NOTHING, 7),
    ("in a local header's signature", in_header_of("second.txt", 2), 1, None, 8),
    ("in the central directory", lambda data, spans: data.index(b"PK\x01\x02") + 30, 4, None, 8),
    ("in the end record", lambda data, spans: data.index(b"PK\x05\x06") + 12, 4, None, 8),
]


def unseekable_zipfile(files):
    """An archive as Python's zipfile streams it to a pipe: every entry with a descriptor."""
    pipe = Unseekable()
    with zipfile.ZipFile(pipe, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name, content in files.items():
            z.writestr(name, content)
    return bytes(pipe.data)


class Statuses(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def folder(self, name):
        return os.path.join(self.tmp.path, name)

    def test_a_cut_archive_gives_the_entries_before_the_cut_whole_and_the_cut_one_in_part(self):
        whole, spans = cut_fixture()
        names = list(ORIGINALS)
        for where, offset, before, becomes, status in CUTS:
            with self.subTest(where):
                cut = offset(whole, spans)
                folder = self.folder(where)
                result = extract(self, self.tmp.file("cut.zip", whole[:cut]), folder)
                self.assertEqual(result.status, status)
                self.assertEqual((result.summary["whole"], result.summary["input_end"]),
                                 (False, cut))
                files = check_files(self, folder, result)
                self.assertEqual(len(result.entries), before + (0 if becomes is None else 1))
                for name, e in zip(names[:before], result.entries):
                    self.assertEqual((e["name_text"], e["verdict"]), (name, "ok"))
                    self.assertEqual(files[name], ORIGINALS[name], name)
                if becomes is None:
                    continue
                e, cut_name = result.entries[before], names[before]
                if becomes == NOTHING:
                    self.assertIn("made_up", e)
                    self.assertEqual((e["verdict"], e["why"], e["path"]),
                                     ("cut", "cut: the input ends inside its header", None))
                    continue
                self.assertEqual(e["name_text"], cut_name)
                if becomes == IN_PART:
                    self.assertEqual((e["verdict"], e["why"]),
                                     ("cut", "cut: the input ends inside its data"))
                else:
                    self.assertEqual(e["verdict"], "unchecked")
                kept = files[cut_name]
                self.assertTrue(0 < len(kept) < len(ORIGINALS[cut_name]), len(kept))
                self.assertEqual(kept, ORIGINALS[cut_name][:len(kept)])

    def test_entries_of_other_methods_and_encrypted_ones_are_named_and_give_7(self):
        source = self.folder("src")
        os.mkdir(source)
        for name, content in (("big.txt", text(b"big", 2000)), ("small.txt", b"small\n")):
            with open(os.path.join(source, name), "wb") as f:
                f.write(content)
        cases = [
            ("7-Zip PPMd", ["7zz", "a", "-tzip", "-mm=PPMd"], "method 98 not supported"),
            ("7-Zip AES", ["7zz", "a", "-tzip", "-pSecret", "-mem=AES256"],
             "encrypted, no password"),
            ("Info-ZIP traditional encryption", ["zip", "-q", "-P", "secret"],
             "encrypted, no password"),
        ]
        for label, command, why in cases:
            with self.subTest(label):
                path = self.folder(label + ".zip")
                extra = ["-bso0", "-bsp0"] if command[0] == "7zz" else []
                subprocess.run(command + extra + [path, "big.txt", "small.txt"], cwd=source,
                               check=True, stdout=subprocess.DEVNULL)
                folder = self.folder(label)
                result = extract(self, path, folder)
                self.assertEqual(result.status, 7)
                files = check_files(self, folder, result)
                refused = [e for e in result.entries if e["verdict"] != "ok"]
                self.assertTrue(refused)
                for e in refused:
                    self.assertEqual((e["verdict"], e["path"], e["why"]),
                                     ("not_extracted", None, why))
                    self.assertNotIn(e["name_text"], files)
                for e in result.entries:
                    if e["verdict"] == "ok":
                        self.assertEqual(files[e["path"]], b"small\n")

    def test_two_joined_archives_give_every_entry_of_both(self):
        one = archive([Entry(b"sub/", b""), Entry(b"a.txt", b"one's a"),
                       Entry(b"sub/b.txt", b"one's b", descriptor=True)])[0]
        two = unseekable_zipfile({"sub/": b"", "a.txt": b"two's a", "sub/b.txt": b"two's b",
                                  "c.txt": b"two's c"})
        folder = self.folder("out")
        result = extract(self, self.tmp.file("joined.zip", one + two), folder)
        self.assertEqual((result.status, result.summary["whole"], result.summary["input_end"]),
                         (0, True, len(one + two)))
        self.assertEqual([e["path"] for e in result.entries],
                         ["sub", "a.txt", "sub/b.txt", "sub", "a (2).txt", "sub/b (2).txt",
                          "c.txt"])
        self.assertEqual(check_files(self, folder, result), {
            "sub": None, "a.txt": b"one's a", "sub/b.txt": b"one's b", "a (2).txt": b"two's a",
            "sub/b (2).txt": b"two's b", "c.txt": b"two's c"})

    def test_a_folder_that_is_not_empty_or_not_a_folder_or_has_no_parent_is_refused(self):
        data = archive([Entry(b"a.txt", b"would be written")])[0]
        source = self.tmp.file("in.zip", data)
        os.mkdir(self.folder("not empty"))
        self.tmp.file(os.path.join("not empty", "kept.txt"), b"kept")
        self.tmp.file("a file", b"kept too")
        os.mkdir(self.folder("empty"))
        cases = [("not empty", 3), ("a file", 3), (os.path.join("missing", "out"), 3),
                 ("empty", 0)]
        for name, status in cases:
            with self.subTest(name):
                before = fingerprints(tree(self.tmp.path))
                got, out, err = run("e", source, self.folder(name))
                self.assertEqual(got, status, err)
                if status == 3:
                    self.assertEqual(out, b"")
                    self.assertEqual(fingerprints(tree(self.tmp.path)), before)
                else:
                    self.assertEqual(tree(self.folder(name)), {"a.txt": b"would be written"})


if __name__ == "__main__":
    unittest.main()
