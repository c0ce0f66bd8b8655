"""tools/split_output.py: it cuts zipwalk's decoded output into one piece per entry of method 94
or 96, by the sizes of the listing, and writes the pieces that have the CRC-32 and size stored for
their entries and line up; it names the others, and writes nothing at all (and never outside its
folder) when the status, the names or the folder make that unsafe. The entries are decoded by
the copying test doubles, so each file holds the entry's stored bytes; a fake zipwalk gives the
statuses that no archive here makes the program give."""
import os
import re
import stat
import struct
import subprocess
import sys
import unittest
import zlib

from harness import RUNNER, TempDir, program_for, read, with_doubles
from zipfixture import (Entry, archive, central_header, data_descriptor, data_descriptor64,
                        end_of_central_dir, local_header, zip64_extra)
from zipmodel import walk_model

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(SOURCE_DIR, "tools", "split_output.py")
SAMPLE = os.path.join(SOURCE_DIR, "samples", "sample.zip")
ORIGINALS = os.path.join(SOURCE_DIR, "samples", "originals")
sys.path.insert(0, os.path.dirname(SCRIPT))
import split_output  # noqa: E402


def streamed(name, data, method=94, zip64=False, sizes_in_header=False):
    """A streamed entry (flag bit 3) whose CRC-32 and sizes follow its data in a signed data
    descriptor. Its header shows sizes of 0 (with zip64: 0xFFFFFFFF and a ZIP64 block of 0s), so
    its decoder's budget ends at the descriptor's signature; or, with sizes_in_header, the
    compressed size, which gives the budget, and still no uncompressed size."""
    csize = len(data) if sizes_in_header else 0
    crc = zlib.crc32(data)
    if zip64:
        header = local_header(flags=8, method=method, csize=0xFFFFFFFF, usize=0xFFFFFFFF,
                              name=name, extra=zip64_extra(0, csize))
        return header + data + data_descriptor64(crc, len(data), len(data))
    header = local_header(flags=8, method=method, csize=csize, usize=0, name=name)
    return header + data + data_descriptor(crc, len(data), len(data))


def with_end(records):
    return records + central_header() + end_of_central_dir(entries=1, entries_on_disk=1)


def mp3(name, data, **fields):
    return Entry(name, data, method=94, **fields)


def jpg(name, data, **fields):
    return Entry(name, data, method=96, **fields)


class Split(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.folder = os.path.join(self.tmp.path, "out")
        # Kept apart from the folder whose files the tests list.
        self.programs = TempDir()
        # The script runs zipwalk by one path; an emulator, if any, goes in front of it there.
        self.zipwalk = program_for(with_doubles())
        if RUNNER:
            self.zipwalk = self.program("zipwalk-runner", '#!/bin/sh\nexec %s "%s" "$@"\n'
                                        % (" ".join(RUNNER), program_for(with_doubles())))

    def tearDown(self):
        self.tmp.cleanup()
        self.programs.cleanup()

    def program(self, name, text):
        path = self.programs.file(name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, stat.S_IRWXU)
        return path

    def fake_zipwalk(self, data, status, trailing=b""):
        """A zipwalk that lists data and writes what copying decoders give, as the real one
        would, then trailing, and exits with status."""
        model = walk_model(data, dump=False)
        lines, output = model.lines, model.output + trailing
        listing = b"".join(line + b"\n" for line in lines)
        return self.program("fake-zipwalk", "#!%s\nimport sys\nsys.stdout.buffer.write(%r)\n"
                                            "with open(sys.argv[3], 'wb') as f:\n"
                                            "    f.write(%r)\nsys.exit(%d)\n"
                            % (sys.executable, listing, output, status))

    def split(self, data, env=None, folder=None, archive_path=None, zipwalk=None):
        """Runs the script on the archive data; returns (status, stdout, stderr)."""
        source = archive_path or self.tmp.file("in.zip", data)
        proc = subprocess.run([sys.executable, SCRIPT, "--zipwalk", zipwalk or self.zipwalk,
                               source, folder or self.folder],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=env or with_doubles(), timeout=300)
        return proc.returncode, proc.stdout, proc.stderr

    def files(self):
        """Every file and folder under the test's folder (a file with its content)."""
        found = {}
        for folder, folders, names in os.walk(self.tmp.path):
            for name in folders:
                found[os.path.relpath(os.path.join(folder, name), self.tmp.path)] = "folder"
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.tmp.path)] = read(path)
        return found

    def written(self):
        """The files under the output folder, by name."""
        return {os.path.relpath(path, "out"): content for path, content in self.files().items()
                if path.startswith("out" + os.sep) and content != "folder"}

    def fresh(self):
        """A new test folder, for the next case of a table."""
        self.tmp.cleanup()
        self.tmp = TempDir()
        self.folder = os.path.join(self.tmp.path, "out")

    def assert_split(self, result, written, not_written):
        """The files written as given; each entry not written named on standard error with
        words of its reason, and exit status 1 if there is one."""
        status, out, err = result
        self.assertEqual(status, 1 if not_written else 0, err)
        self.assertEqual(self.written(), written)
        self.assertEqual(len(out.splitlines()), len(written))
        if not not_written:
            self.assertNotIn("not written", err)
        else:
            self.assertIn("%d of %d entries were not written:" % (
                len(not_written), len(written) + len(not_written)), err)
        for name, words in not_written.items():
            self.assertRegex(err, "\n  %s: [^\n]*%s" % (re.escape(name), re.escape(words)))


class SplitOutput(Split):
    def test_writes_each_decoded_entry_under_its_name_and_nothing_else(self):
        data, _, _ = archive([Entry(b"notes.txt", b"stored, not decoded"),
                              mp3(b"a.mp3", b"first entry"),
                              jpg(b"holiday/2026/b.jpg", b"second"),
                              mp3(b"c.mp3", b"")])
        status, out, err = self.split(data)
        self.assertEqual((status, err), (0, "split_output.py: 1 entry of another method is not "
                                            "in the output\n"))
        self.assertEqual(self.files(), {
            "in.zip": data, "out": "folder", "out/a.mp3": b"first entry",
            "out/holiday": "folder", "out/holiday/2026": "folder",
            "out/holiday/2026/b.jpg": b"second", "out/c.mp3": b""})
        self.assertEqual(out.splitlines()[0], "11 " + os.path.join(self.folder, "a.mp3"))

    def test_an_empty_folder_is_filled(self):
        os.mkdir(self.folder)
        data, _, _ = archive([mp3(b"a.mp3", b"into the empty folder")])
        status, _, err = self.split(data)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.written(), {"a.mp3": b"into the empty folder"})

    def test_a_streamed_entry_takes_its_crc_and_size_from_the_descriptor_after_it(self):
        for zip64 in (False, True):
            for sizes_in_header in (False, True):
                with self.subTest(zip64=zip64, sizes_in_header=sizes_in_header):
                    data = with_end(
                        streamed(b"s.mp3", b"streamed data", zip64=zip64,
                                 sizes_in_header=sizes_in_header)
                        + streamed(b"t.jpg", b"more", method=96, zip64=zip64,
                                   sizes_in_header=sizes_in_header))
                    folder = os.path.join(self.tmp.path, "%d-%d" % (zip64, sizes_in_header))
                    status, _, err = self.split(data, folder=folder)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual((read(os.path.join(folder, "s.mp3")),
                                      read(os.path.join(folder, "t.jpg"))),
                                     (b"streamed data", b"more"))

    def test_the_sample_archive_gives_back_its_originals(self):
        status, _, err = self.split(None, env=dict(os.environ), archive_path=SAMPLE)
        # Its stored and deflated entries are counted.
        self.assertEqual((status, err), (0, "split_output.py: 2 entries of other methods are not "
                                            "in the output\n"))
        for written, original in [("photo.jpg", "1-photo.jpg"), ("tone.mp3", "2-tone.mp3")]:
            self.assertEqual(read(os.path.join(self.folder, written)),
                             read(os.path.join(ORIGINALS, original)))

    def test_standard_input(self):
        data, _, _ = archive([mp3(b"a.mp3", b"from a pipe")])
        proc = subprocess.run([sys.executable, SCRIPT, "--zipwalk", self.zipwalk, "-",
                               self.folder], input=data, stdout=subprocess.PIPE,
                              env=with_doubles(), timeout=300)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(read(os.path.join(self.folder, "a.mp3")), b"from a pipe")

    def test_pieces_that_do_not_verify_are_named_and_the_others_written(self):
        # Whether this zipwalk ends with 0 or checks the pieces itself and ends with 7, the
        # script verifies them alike.
        wrong = "does not match the CRC-32 and size"
        lost = "cannot be placed"
        cases = [
            ("a CRC-32 that the bytes do not have",
             [mp3(b"a", b"one"), mp3(b"b", b"two", crc=1), mp3(b"c", b"three")],
             "", {"a": b"one", "c": b"three"}, {"b": wrong}),
            ("fewer bytes than its size: the next pieces are found from the end",
             [mp3(b"a", b"one"), mp3(b"b", b"two", usize=7), mp3(b"c", b"three"),
              mp3(b"d", b"four")],
             "", {"a": b"one", "c": b"three", "d": b"four"}, {"b": wrong}),
            ("more bytes than its size",
             [mp3(b"a", b"one"), mp3(b"b", b"twenty", usize=3), mp3(b"c", b"three")],
             "", {"a": b"one", "c": b"three"}, {"b": wrong}),
            ("the first: the others are found from the end",
             [mp3(b"a", b"one", crc=1), mp3(b"b", b"two"), mp3(b"c", b"three")],
             "", {"b": b"two", "c": b"three"}, {"a": wrong}),
            ("refused, around one that decodes but cannot be placed",
             [mp3(b"a", b"one"), jpg(b"b", b"two"), mp3(b"c", b"three"), jpg(b"d", b"four"),
              mp3(b"e", b"five")],
             "refuse", {"a": b"one", "e": b"five"}, {"b": wrong, "c": lost, "d": wrong}),
            ("refused, after one of the same bytes, which are not its piece twice",
             [mp3(b"a", b"same"), jpg(b"b", b"same")], "refuse", {"a": b"same"}, {"b": wrong}),
            ("all refused", [jpg(b"a", b"one")], "refuse", {}, {"a": wrong}),
        ]
        for what, entries, dejpg, written, not_written in cases:
            with self.subTest(what):
                self.fresh()
                data, _, _ = archive(entries)
                result = self.split(data, env=with_doubles(dejpg=dejpg))
                self.assert_split(result, written, not_written)
                if not written:
                    self.assertFalse(os.path.exists(self.folder))

    def test_an_archive_cut_inside_its_last_entry(self):
        data, _, _ = archive([mp3(b"a.mp3", b"whole"), jpg(b"b.jpg", b"cut inside its data")])
        cut = data[:data.index(b"cut inside") + 3]
        self.assert_split(self.split(cut), {"a.mp3": b"whole"}, {"b.jpg": ""})

    def test_an_archive_cut_inside_its_central_directory_splits_whole(self):
        data, _, _ = archive([mp3(b"a.mp3", b"whole"), jpg(b"b.jpg", b"whole too")])
        cut = data[:data.index(b"PK\x01\x02") + 10]
        self.assert_split(self.split(cut), {"a.mp3": b"whole", "b.jpg": b"whole too"}, {})

    def test_an_entry_whose_size_only_its_zip64_block_holds(self):
        def sized(name, data, crc=None, zip64=False):
            size = 0xFFFFFFFF if zip64 else len(data)
            return local_header(method=94, crc=zlib.crc32(data) if crc is None else crc,
                                csize=size, usize=size, name=name,
                                extra=zip64_extra(len(data), len(data)) if zip64 else b"")

        def streamed_unsigned(name, data):
            """A streamed entry whose descriptor has no signature: the listing shows none."""
            return (local_header(flags=8, method=94, csize=len(data), name=name) + data
                    + struct.pack("<III", zlib.crc32(data), len(data), len(data)))

        a, c = sized(b"a", b"one") + b"one", sized(b"c", b"three") + b"three"
        z = sized(b"z", b"zip64", zip64=True) + b"zip64"
        cases = [
            ("the one piece between lined-up ones, by its CRC-32", a + z + c,
             {"a": b"one", "z": b"zip64", "c": b"three"}, {}),
            ("a CRC-32 that it does not have",
             a + sized(b"z", b"zip64", crc=1, zip64=True) + b"zip64" + c,
             {"a": b"one", "c": b"three"}, {"z": "does not match the CRC-32"}),
            ("beside a streamed entry without a signed descriptor",
             a + z + streamed_unsigned(b"s", b"streamed") + c, {"a": b"one", "c": b"three"},
             {"z": "keeps its size in its ZIP64 block", "s": "no data descriptor"}),
        ]
        for what, records, written, not_written in cases:
            with self.subTest(what):
                self.fresh()
                self.assert_split(self.split(with_end(records)), written, not_written)

    def assert_refused(self, data, *words, archive_path=None, zipwalk=None):
        """The script refuses with the words in its message, and no file or folder changes."""
        source = archive_path or self.tmp.file("in.zip", data)
        before = self.files()
        status, out, err = self.split(None, archive_path=source, zipwalk=zipwalk)
        self.assertEqual((status, out), (1, ""), err)
        for each in words:
            self.assertIn(each, err)
        self.assertEqual(self.files(), before)

    def test_unsafe_names_are_refused_and_nothing_is_written(self):
        names = [b"/etc/passwd", b"\\windows\\x.dll", b"../up.mp3", b"a/../../up.mp3",
                 b"a\\..\\..\\up.mp3", b"C:up.mp3", b"c:\\up.mp3", b"a:stream", b"tab\tname",
                 b"", b"folder/", b"a//b", b"./a", b"dot.", b"blank ", b"what?.mp3",
                 # Windows devices, however dressed.
                 b"NUL", b"con.txt", b"com1.mp3", b"LPT9", b"CON .txt", b"nul .mp3",
                 b"aux  .tar.gz", b"CONIN$", b"CONOUT$.txt", b"conin$.log", b"a/prn",
                 "COM\u00b9".encode(), "lpt\u00b3.mp3".encode(), b"COM\xb2"]
        for name in names:
            with self.subTest(name=name):
                data, _, _ = archive([mp3(b"fine.mp3", b"ok"), jpg(name, b"evil")])
                self.assert_refused(data, "unsafe entry names")

    def test_names_near_device_names_are_written(self):
        names = [b"CONSOLE.txt", b"nul_.mp3", b"com10", b"LPT", b"a.con", b"CONOUT$1",
                 "COM\u2074".encode()]
        data, _, _ = archive([mp3(name, name) for name in names])
        status, _, err = self.split(data)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.written(), {os.fsdecode(name): name for name in names})

    def test_unsafe_names_of_other_methods_do_not_matter(self):
        data, _, _ = archive([Entry(b"../../etc/stored", b"skipped"),
                              mp3(b"fine.mp3", b"ok")])
        status, _, err = self.split(data)
        self.assertEqual((status, err), (0, "split_output.py: 1 entry of another method is not "
                                            "in the output\n"))
        self.assertEqual(self.written(), {"fine.mp3": b"ok"})

    def test_entries_of_other_methods_are_counted_as_not_in_the_output(self):
        stored, deflated = Entry(b"notes.txt", b"stored"), Entry(b"d", b"x", method=8)
        cases = [
            ([mp3(b"a.mp3", b"a")], None),
            ([stored, mp3(b"a.mp3", b"a")], "1 entry of another method is not in the output"),
            ([stored, mp3(b"a.mp3", b"a"), deflated, Entry(b"e", b"y", method=12)],
             "3 entries of other methods are not in the output"),
            ([stored], "1 entry of another method is not in the output"),
        ]
        for entries, line in cases:
            with self.subTest(line=line, entries=len(entries)):
                self.fresh()
                data, _, _ = archive(entries)
                status, _, err = self.split(data)
                self.assertEqual(status, 0, err)
                if line:
                    self.assertIn("split_output.py: %s\n" % line, err)
                else:
                    self.assertNotIn("not in the output", err)

    def test_names_that_would_be_one_file_are_numbered(self):
        composed, decomposed = "\u00e9.jpg".encode(), "e\u0301.jpg".encode()
        taken = "is written as %s: its place is taken by %s, written before it"
        cases = [
            ([b"a.jpg", b"a.jpg"], ["a.jpg", "a (2).jpg"], [taken % ("a (2).jpg", "a.jpg")]),
            ([b"A.jpg", b"a.jpg"], ["A.jpg", "a (2).jpg"], [taken % ("a (2).jpg", "A.jpg")]),
            (["\u00c4.jpg".encode(), "\u00e4.jpg".encode()], ["\u00c4.jpg", "\u00e4 (2).jpg"],
             [taken % ("\u00e4 (2).jpg", "\u00c4.jpg")]),
            ([composed, decomposed], ["\u00e9.jpg", "e\u0301 (2).jpg"],
             [taken % ("e\u0301 (2).jpg", "\u00e9.jpg")]),
            ([b"a.txt", b"a (2).txt", b"A.TXT"], ["a.txt", "a (2).txt", "A (3).TXT"],
             [taken % ("A (3).TXT", "a.txt")]),
            ([b"x/b", b"X"], ["x/b", "X (2)"], [taken % ("X (2)", "x/b")]),
            ([b"a", b"a/b", b"a\\c"], ["a", "a (2)/b", "a (2)/c"],
             [taken % ("a (2)/b", "a"), taken % ("a (2)/c", "a")]),
            # Where an upper case is more than one code point, the file systems keep the names
            # apart.
            (["STRA\u00dfE".encode(), b"strasse"], ["STRA\u00dfE", "strasse"], []),
            (["\ufb01le".encode(), b"file"], ["\ufb01le", "file"], []),
            # One folder under two spellings is no clash.
            (["\u00c9T\u00c9/a".encode(), "\u00e9t\u00e9\\b".encode()],
             ["\u00c9T\u00c9/a", "\u00e9t\u00e9/b"], []),
        ]
        for names, files, lines in cases:
            with self.subTest(names=names):
                self.fresh()
                data, _, _ = archive([mp3(name, b"%d" % i) for i, name in enumerate(names)])
                status, _, err = self.split(data)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.written(), {os.path.join(*f.split("/")): b"%d" % i
                                                  for i, f in enumerate(files)})
                self.assertEqual(err.count(" is written as "), len(lines), err)
                for line in lines:
                    self.assertIn(line + "\n", err)

    def test_only_entries_written_take_names(self):
        data, _, _ = archive([mp3(b"a.mp3", b"one", crc=1), mp3(b"a.mp3", b"two")])
        self.assert_split(self.split(data), {"a.mp3": b"two"},
                          {"a.mp3": "does not match the CRC-32"})

    def test_two_archives_joined_give_every_entry(self):
        first, _, _ = archive([mp3(b"a.txt", b"first a"), jpg(b"photos/b.jpg", b"first b"),
                               Entry(b"notes.txt", b"stored")])
        second, _, _ = archive([mp3(b"a.txt", b"second a"), jpg(b"Photos/B.JPG", b"second b"),
                                mp3(b"c.txt", b"only in the second")])
        status, out, err = self.split(first + second)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.written(), {
            "a.txt": b"first a", os.path.join("photos", "b.jpg"): b"first b",
            "a (2).txt": b"second a", os.path.join("Photos", "B (2).JPG"): b"second b",
            "c.txt": b"only in the second"})
        self.assertEqual(len(out.splitlines()), 5)
        self.assertIn("split_output.py: a.txt is written as a (2).txt: its place is taken by "
                      "a.txt, written before it\n", err)
        self.assertIn("split_output.py: Photos/B.JPG is written as Photos/B (2).JPG: its place "
                      "is taken by photos/b.jpg, written before it\n", err)

    def test_a_name_too_long_for_the_file_system_leaves_nothing_behind(self):
        data, _, _ = archive([mp3(b"a.mp3", b"written first"), mp3(b"n" * 300, b"too long")])
        self.assert_refused(data, "too long")

    def test_a_folder_that_is_not_empty_is_refused(self):
        os.mkdir(self.folder)
        with open(os.path.join(self.folder, "a.mp3"), "wb") as f:
            f.write(b"mine")
        data, _, _ = archive([mp3(b"a.mp3", b"theirs")])
        self.assert_refused(data, "not a new or empty folder")
        self.assertEqual(read(os.path.join(self.folder, "a.mp3")), b"mine")

    def test_a_status_other_than_0_7_and_8_is_refused(self):
        missing = os.path.join(self.tmp.path, "no such archive.zip")
        self.assert_refused(None, "exit status 2 (the input cannot be opened)",
                            archive_path=missing)
        data, _, _ = archive([mp3(b"a.mp3", b"would verify")])
        for status, meaning in [(4, "could not be written completely"),
                                (5, "stack outgrew"), (6, "could not be read to its end"),
                                (139, "unknown")]:
            with self.subTest(status=status):
                self.assert_refused(data, "exit status %d (" % status, meaning,
                                    "nothing was split", zipwalk=self.fake_zipwalk(data, status))


class Statuses(Split):
    """What the script makes of each status that lets it split, from a zipwalk that lists and
    decodes as the real one does but ends with the status given."""

    def test_every_piece_is_checked_whatever_the_status(self):
        data, _, _ = archive([mp3(b"a", b"one"), mp3(b"b", b"two", crc=0x1234),
                              mp3(b"c", b"three")])
        for status in (0, 7):
            with self.subTest(status=status):
                self.fresh()
                result = self.split(data, zipwalk=self.fake_zipwalk(data, status))
                self.assert_split(result, {"a": b"one", "c": b"three"},
                                  {"b": "does not match the CRC-32 and size"})

    def test_a_7_whose_pieces_all_verify_writes_them_all(self):
        # A library may write every byte and still end with an error.
        data, _, _ = archive([mp3(b"a", b"one"), jpg(b"b", b"two")])
        result = self.split(data, zipwalk=self.fake_zipwalk(data, 7))
        self.assert_split(result, {"a": b"one", "b": b"two"}, {})
        self.assertIn("exit status 7", result[2])

    def test_bytes_that_no_piece_claims(self):
        # b's first 3 bytes are what its header stores, but a zipwalk that does not cut a
        # decoding at its stored size wrote on.
        data, _, _ = archive([mp3(b"a", b"one"), mp3(b"b", b"twenty", usize=3,
                                                     crc=zlib.crc32(b"twe"))])
        result = self.split(data, zipwalk=self.fake_zipwalk(data, 0, trailing=b"nty"))
        self.assertEqual(result[0], 1)
        self.assertIn("3 bytes of the decoded output belong to no entry's piece", result[2])
        self.assertEqual(self.written(), {"a": b"one", "b": b"twe"})

    def test_a_cut_archive(self):
        data, _, _ = archive([mp3(b"a", b"one"), jpg(b"empty.jpg", b""),
                              Entry(b"stored", b"skipped"), mp3(b"cut.mp3", b"three")])
        name = data.index(b"cut.mp3")
        cut = "the archive is cut short in or after it"
        counted = "1 entry of another method is not in the output"
        made_up = ("the archive is cut short in or after its last entry, whose header may be made "
                   "up: it is not in the output")
        cases = [
            # cut.mp3 is listed last, but its piece verifies: its header was whole.
            ("in the central directory", data.index(b"PK\x01\x02") + 10,
             {"a": b"one", "empty.jpg": b"", "cut.mp3": b"three"}, {}, [counted]),
            ("in the data of the last entry", data.index(b"three") + 2,
             {"a": b"one", "empty.jpg": b""}, {"cut.mp3": cut}, [counted]),
            ("in the name of the last entry", name + 3,
             {"a": b"one", "empty.jpg": b""}, {"cut\\xff\\xff\\xff\\xff": cut}, [counted]),
            ("in the sizes of the last entry", name - 30 + 20,
             {"a": b"one", "empty.jpg": b""}, {"\\xff" * 25 + "...": cut}, [counted]),
            # Its method reads FF5E: what it was is not known.
            ("in the method of the last entry", name - 30 + 9,
             {"a": b"one", "empty.jpg": b""}, {}, [counted, made_up]),
            # The header listed after the empty entry's shows that its own was whole.
            ("in the data of an entry skipped", data.index(b"skipped") + 2,
             {"a": b"one", "empty.jpg": b""}, {}, [made_up]),
        ]
        # 7 when the cut falls in the header or data of an entry of method 94 or 96.
        for status in (7, 8):
            for what, end, written, not_written, said in cases:
                with self.subTest(what, status=status):
                    self.fresh()
                    result = self.split(data[:end],
                                        zipwalk=self.fake_zipwalk(data[:end], status))
                    self.assert_split(result, written, not_written)
                    self.assertIn("exit status %d" % status, result[2])
                    self.assertEqual([line for line in (counted, made_up) if line in result[2]],
                                     said)

    def test_a_cut_in_the_name_of_the_last_entry_writes_nothing_made_up(self):
        # Whether the last entry is empty, so that its empty piece verifies, or its data never
        # came, and whether zipwalk ends with 7 or 8 (the real one gives either), its name is
        # made up: 0xFF bytes where the input ended.
        for what, second in [("empty", b""), ("with data", b"data")]:
            data, _, _ = archive([mp3(b"a.txt", b"one"), mp3(b"second.txt", second)])
            end = data.index(b"second.txt") + 3
            made_up = {"sec" + "\\xff" * 7: "the archive is cut short"}
            for status in (7, 8):
                with self.subTest(what, status=status):
                    self.fresh()
                    self.assert_split(self.split(data[:end], zipwalk=self.fake_zipwalk(
                        data[:end], status)), {"a.txt": b"one"}, made_up)
            with self.subTest(what, zipwalk="real"):
                self.fresh()
                self.assert_split(self.split(data[:end]), {"a.txt": b"one"}, made_up)


class Listing(unittest.TestCase):
    """The listing read as the script reads it, in the forms no small fixture gives."""

    def checks(self, text):
        return [(e.name, e.crc, e.size) for e in split_output.parse_listing(text)]

    def test_sizes_of_2_gib_and_more_read_back_unsigned(self):
        text = (b"mode=0\n"
                b" vers=63; flags=0000; method=005E; FileTime=0000; FileDate=0021\n"
                b" crc32=0000ABCD; cSize=-2147483648; uSize=-2; l_name=1; l_extra=0\n"
                b' name[] = "a"\n'
                b" vers=63; flags=0008; method=0060; FileTime=0000; FileDate=0021\n"
                b" crc32=00000000; cSize=0; uSize=0; l_name=1; l_extra=0\n"
                b' name[] = "b"\n'
                b" crc32=12345678; cSize=-1; uSize=-2147483648; \n"
                b" vers=63; flags=0008; method=0060; FileTime=0000; FileDate=0021\n"
                b" crc32=00000000; cSize=-1; uSize=-1; l_name=1; l_extra=20\n"
                b' name[] = "c"\n'
                b" crc32=FEDCBA98; cSize=6000000000; uSize=6000000001; \n")
        self.assertEqual(self.checks(text), [(b"a", 0xABCD, 0xFFFFFFFE),
                                             (b"b", 0x12345678, 0x80000000),
                                             (b"c", 0xFEDCBA98, 6000000001)])

    def test_only_a_descriptor_right_after_a_streamed_entry_closes_it(self):
        text = (b"mode=0\n"
                b" vers=63; flags=0008; method=0060; FileTime=0000; FileDate=0021\n"
                b" crc32=00000000; cSize=0; uSize=0; l_name=1; l_extra=0\n"
                b' name[] = "b"\n'
                b" DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=1; EntriesInDirectory=1\n"
                b" DirSize=51; DirOffs=2A..5D\n"
                b" crc32=12345678; cSize=5; uSize=5; \n")
        self.assertEqual(self.checks(text), [(b"b", None, None)])

    def test_windows_line_ends_and_raw_quotes_in_names(self):
        text = (b"mode=0\r\n"
                b" vers=63; flags=0000; method=005E; FileTime=0000; FileDate=0021\r\n"
                b" crc32=00000001; cSize=4; uSize=7; l_name=5; l_extra=0\r\n"
                b' name[] = "a"b\\c"\r\n'
                b" DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=1; EntriesInDirectory=1\r\n"
                b" DirSize=51; DirOffs=2A..5D\r\n")
        self.assertEqual(self.checks(text), [(b'a"b\\c', 1, 7)])


if __name__ == "__main__":
    unittest.main()
