"""tools/split_output.py: it cuts zipwalk's decoded output into one file per entry of method 94
or 96, by the sizes of the listing, and writes nothing at all (and never outside its folder) when
the status, the sizes, the names or the folder make that unsafe. The entries are decoded by the
copying test doubles, so each file holds the entry's stored bytes."""
import os
import stat
import subprocess
import sys
import unittest

from harness import RUNNER, TempDir, program_for, read, with_doubles
from zipfixture import (Entry, archive, central_header, data_descriptor, data_descriptor64,
                        end_of_central_dir, local_header, zip64_extra)

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(SOURCE_DIR, "tools", "split_output.py")
SAMPLE = os.path.join(SOURCE_DIR, "samples", "sample.zip")
ORIGINALS = os.path.join(SOURCE_DIR, "samples", "originals")
sys.path.insert(0, os.path.dirname(SCRIPT))
import split_output  # noqa: E402


def streamed_with_sizes(name, data, method=94, zip64=False):
    """A streamed entry (flag bit 3) whose header still gives the compressed size, so its
    decoder's budget is known, but whose uncompressed size only the descriptor gives."""
    if zip64:
        header = local_header(flags=8, method=method, csize=0xFFFFFFFF, usize=0xFFFFFFFF,
                              name=name, extra=zip64_extra(0, len(data)))
        return header + data + data_descriptor64(0, len(data), len(data))
    header = local_header(flags=8, method=method, csize=len(data), usize=0, name=name)
    return header + data + data_descriptor(0, len(data), len(data))


def with_end(records):
    return records + central_header() + end_of_central_dir(entries=1, entries_on_disk=1)


class SplitOutput(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.folder = os.path.join(self.tmp.path, "out")
        # The script runs zipwalk by one path; an emulator, if any, goes in front of it there.
        self.zipwalk = program_for(with_doubles())
        # Kept apart from the folder whose files the tests list.
        self.runner_folder = TempDir()
        if RUNNER:
            self.zipwalk = self.runner_folder.file("zipwalk-runner")
            with open(self.zipwalk, "w") as f:
                f.write('#!/bin/sh\nexec %s "%s" "$@"\n'
                        % (" ".join(RUNNER), program_for(with_doubles())))
            os.chmod(self.zipwalk, stat.S_IRWXU)

    def tearDown(self):
        self.tmp.cleanup()
        self.runner_folder.cleanup()

    def split(self, data, env=None, folder=None, archive_path=None):
        """Runs the script on the archive data; returns (status, stdout, stderr)."""
        source = archive_path or self.tmp.file("in.zip", data)
        proc = subprocess.run([sys.executable, SCRIPT, "--zipwalk", self.zipwalk, source,
                               folder or self.folder],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=env or with_doubles(), timeout=300)
        return proc.returncode, proc.stdout, proc.stderr

    def files(self):
        found = {}
        for folder, _, names in os.walk(self.tmp.path):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.tmp.path)] = read(path)
        return found

    def test_writes_each_decoded_entry_under_its_name_and_nothing_else(self):
        data, _, _ = archive([Entry(b"notes.txt", b"stored, not decoded"),
                              Entry(b"a.mp3", b"first entry", method=94),
                              Entry(b"holiday/2026/b.jpg", b"second", method=96),
                              Entry(b"c.mp3", b"", method=94)])
        status, out, err = self.split(data)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.files(), {"in.zip": data, "out/a.mp3": b"first entry",
                                        "out/holiday/2026/b.jpg": b"second", "out/c.mp3": b""})
        self.assertEqual(out.splitlines()[0], "11 " + os.path.join(self.folder, "a.mp3"))

    def test_a_streamed_entry_takes_its_size_from_the_descriptor_after_it(self):
        for zip64 in (False, True):
            with self.subTest(zip64=zip64):
                data = with_end(streamed_with_sizes(b"s.mp3", b"streamed data", zip64=zip64)
                                + streamed_with_sizes(b"t.jpg", b"more", method=96))
                folder = os.path.join(self.tmp.path, "zip64" if zip64 else "plain")
                status, _, err = self.split(data, folder=folder)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual((read(os.path.join(folder, "s.mp3")),
                                  read(os.path.join(folder, "t.jpg"))), (b"streamed data", b"more"))

    def test_the_sample_archive_gives_back_its_originals(self):
        status, _, err = self.split(None, env=dict(os.environ), archive_path=SAMPLE)
        self.assertEqual((status, err), (0, ""))
        for written, original in [("photo.jpg", "1-photo.jpg"), ("tone.mp3", "2-tone.mp3")]:
            self.assertEqual(read(os.path.join(self.folder, written)),
                             read(os.path.join(ORIGINALS, original)))

    def test_standard_input(self):
        data, _, _ = archive([Entry(b"a.mp3", b"from a pipe", method=94)])
        proc = subprocess.run([sys.executable, SCRIPT, "--zipwalk", self.zipwalk, "-",
                               self.folder], input=data, stdout=subprocess.PIPE,
                              env=with_doubles(), timeout=300)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(read(os.path.join(self.folder, "a.mp3")), b"from a pipe")

    def assert_refused(self, data, words, archive_path=None):
        """The script refuses with words in its message, and no file or folder changes."""
        source = archive_path or self.tmp.file("in.zip", data)
        before, folder_existed = self.files(), os.path.exists(self.folder)
        status, out, err = self.split(None, archive_path=source)
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn(words, err)
        self.assertEqual((self.files(), os.path.exists(self.folder)), (before, folder_existed))

    def test_unsafe_names_are_refused_and_nothing_is_written(self):
        names = [b"/etc/passwd", b"\\windows\\x.dll", b"../up.mp3", b"a/../../up.mp3",
                 b"a\\..\\..\\up.mp3", b"C:up.mp3", b"c:\\up.mp3", b"a:stream", b"tab\tname",
                 b"", b"folder/", b"a//b", b"./a", b"NUL", b"con.txt", b"com1.mp3", b"dot.",
                 b"what?.mp3"]
        for name in names:
            with self.subTest(name=name):
                data, _, _ = archive([Entry(b"fine.mp3", b"ok", method=94),
                                      Entry(name, b"evil", method=96)])
                self.assert_refused(data, "unsafe entry names")

    def test_unsafe_names_of_other_methods_do_not_matter(self):
        data, _, _ = archive([Entry(b"../../etc/stored", b"skipped"),
                              Entry(b"fine.mp3", b"ok", method=94)])
        status, _, err = self.split(data)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(read(os.path.join(self.folder, "fine.mp3")), b"ok")

    def test_names_that_would_be_one_file_are_refused(self):
        for first, second in [(b"a.jpg", b"a.jpg"), (b"A.jpg", b"a.jpg"), (b"a", b"a/b"),
                              (b"x/b", b"x")]:
            with self.subTest(names=(first, second)):
                data, _, _ = archive([Entry(first, b"1", method=94),
                                      Entry(second, b"2", method=94)])
                self.assert_refused(data, "")

    def test_sizes_that_do_not_add_up_to_the_output_are_refused(self):
        data, _, _ = archive([Entry(b"a.mp3", b"five!", method=94, usize=3)])
        self.assert_refused(data, "add up to 3 bytes, but the output holds 5")

    def test_a_streamed_entry_without_a_listed_descriptor_is_refused(self):
        header = local_header(flags=8, method=94, csize=4, name=b"s.mp3")
        # A descriptor without its signature is not listed.
        data = with_end(header + b"data" + (0).to_bytes(4, "little") * 3)
        self.assert_refused(data, "no data descriptor with a signature follows it")

    def test_a_size_in_the_zip64_block_alone_is_refused(self):
        data = with_end(local_header(method=94, csize=0xFFFFFFFF, usize=0xFFFFFFFF, name=b"z",
                                     extra=zip64_extra(4, 4)) + b"data")
        self.assert_refused(data, "ZIP64 block")

    def test_a_status_other_than_0_is_refused(self):
        missing = os.path.join(self.tmp.path, "no such archive.zip")
        self.assert_refused(None, "exit status 2 (the input cannot be opened)", missing)

    def test_a_folder_that_is_not_empty_is_refused(self):
        os.mkdir(self.folder)
        with open(os.path.join(self.folder, "a.mp3"), "wb") as f:
            f.write(b"mine")
        data, _, _ = archive([Entry(b"a.mp3", b"theirs", method=94)])
        self.assert_refused(data, "not a new or empty folder")
        self.assertEqual(read(os.path.join(self.folder, "a.mp3")), b"mine")


class Listing(unittest.TestCase):
    """The listing read as the script reads it, in the forms no small fixture gives."""

    def sizes(self, text):
        return [(e.name, e.size()) for e in split_output.parse_listing(text)]

    def test_sizes_of_2_gib_and_more_read_back_unsigned(self):
        text = (b"mode=0\n"
                b" vers=63; flags=0000; method=005E; FileTime=0000; FileDate=0021\n"
                b" crc32=00000000; cSize=-2147483648; uSize=-2; l_name=1; l_extra=0\n"
                b' name[] = "a"\n'
                b" vers=63; flags=0008; method=0060; FileTime=0000; FileDate=0021\n"
                b" crc32=00000000; cSize=0; uSize=0; l_name=1; l_extra=0\n"
                b' name[] = "b"\n'
                b" crc32=12345678; cSize=-1; uSize=-2147483648; \n"
                b" vers=63; flags=0008; method=0060; FileTime=0000; FileDate=0021\n"
                b" crc32=00000000; cSize=-1; uSize=-1; l_name=1; l_extra=20\n"
                b' name[] = "c"\n'
                b" crc32=12345678; cSize=6000000000; uSize=6000000001; \n")
        self.assertEqual(self.sizes(text), [(b"a", 0xFFFFFFFE), (b"b", 0x80000000),
                                            (b"c", 6000000001)])

    def test_windows_line_ends_and_raw_quotes_in_names(self):
        text = (b"mode=0\r\n"
                b" vers=63; flags=0000; method=005E; FileTime=0000; FileDate=0021\r\n"
                b" crc32=00000000; cSize=4; uSize=7; l_name=5; l_extra=0\r\n"
                b' name[] = "a"b\\c"\r\n'
                b" DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=1; EntriesInDirectory=1\r\n"
                b" DirSize=51; DirOffs=2A..5D\r\n")
        self.assertEqual(self.sizes(text), [(b'a"b\\c', 7)])


if __name__ == "__main__":
    unittest.main()
