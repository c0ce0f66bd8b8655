"""Status 0 proves the bytes: with the reference libraries, every decoded entry is held against
the CRC-32 and size stored for it, a decoding that writes past a size stored before its data is
cut there, and an archive cut short says so. The listing and the output stay what they were;
only the status tells. Runs on both platforms (under Wine for Windows)."""
import concurrent.futures
import os
import random
import struct
import sys
import unittest
import zlib

from harness import RUNNER, TempDir, lines_of, read, run
from zipfixture import (data_descriptor, data_descriptor64, end_of_central_dir, local_header,
                        zip64_extra)
from zipmodel import walk_model

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import make_archive  # noqa: E402
from make_archive import METHOD_JPEG, METHOD_MP3, Entry  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLE = os.path.join(SOURCE_DIR, "samples", "sample.zip")
ORIGINALS = os.path.join(SOURCE_DIR, "samples", "originals")
# A sample of the cuts, and every edge of every entry, stands for all: a run is a process start.
# ZIPWALK_CUT_STEP=1 takes every cut.
CUT_STEP = int(os.environ.get("ZIPWALK_CUT_STEP", 23))


def originals():
    return b"".join(read(os.path.join(ORIGINALS, n)) for n in sorted(os.listdir(ORIGINALS)))


def entry_spans(data):
    """(method, where its local header starts, where its data starts, where that ends) of each
    entry of a well-formed archive whose local headers give their sizes."""
    spans, at = [], 0
    while data[at:at + 4] == b"PK\x03\x04":
        method, = struct.unpack_from("<H", data, at + 8)
        csize, = struct.unpack_from("<I", data, at + 18)
        l_name, l_extra = struct.unpack_from("<HH", data, at + 26)
        start = at + 30 + l_name + l_extra
        spans.append((method, at, start, start + csize))
        at = start + csize
    return spans


def one_entry(content, header_fields, method=METHOD_MP3):
    """A local header of a method 94 entry of content, with fields changed as given, its xz data
    and a stored entry after it."""
    data = make_archive.xz_stream(content)
    fields = dict(method=method, crc=zlib.crc32(content), csize=len(data), usize=len(content),
                  name=b"e.bin")
    fields.update(header_fields)
    return local_header(**fields) + data, data


class ProvenBytes(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.out = self.tmp.file("out.bin", b"")

    def tearDown(self):
        self.tmp.cleanup()

    def run_on(self, data, mode="x"):
        status, listing, err = run(mode, self.tmp.file("in.zip", data), self.out)
        self.assertEqual(err, b"")
        return status, lines_of(listing)

    def test_a_flipped_bit_in_either_entry_never_gives_0_with_other_bytes(self):
        sample, expected = read(SAMPLE), originals()
        rng = random.Random(7)
        for method, _, start, end in entry_spans(sample):
            if method not in (METHOD_MP3, METHOD_JPEG):
                continue
            for _ in range(12 if RUNNER else 60):
                at, bit = rng.randrange(start, end), rng.randrange(8)
                damaged = bytearray(sample)
                damaged[at] ^= 1 << bit
                status, _ = self.run_on(bytes(damaged))
                with self.subTest(method=method, at=at, bit=bit):
                    self.assertIn(status, (0, 7))
                    if status == 0:
                        self.assertEqual(read(self.out), expected)

    def test_a_stored_figure_one_bit_off_gives_7_and_changes_nothing_else(self):
        content = b"the bytes an archive promises, " * 400
        crc, size = zlib.crc32(content), len(content)
        self.assertFalse(size & 1 << 3)  # so that a flip of bit 3 makes the size larger
        streamed_data = make_archive.xz_stream(content)
        streamed = local_header(flags=8, method=METHOD_MP3, name=b"s.bin") + streamed_data
        after = local_header(name=b"next.txt") + end_of_central_dir()
        cases = {
            "the header's crc32": lambda d: one_entry(content, dict(crc=crc ^ d))[0],
            "the header's uSize": lambda d: one_entry(content, dict(usize=size ^ d))[0],
            "the ZIP64 block's original size": lambda d: one_entry(
                content, dict(usize=0xFFFFFFFF, extra=zip64_extra(size ^ d)))[0],
            "a 16-byte descriptor's crc32": lambda d: streamed + data_descriptor(
                crc ^ d, len(streamed_data), size),
            "a 16-byte descriptor's uSize": lambda d: streamed + data_descriptor(
                crc, len(streamed_data), size ^ d),
            "a 24-byte descriptor's uSize": lambda d: streamed + data_descriptor64(
                crc, len(streamed_data), size ^ d << 32),
        }
        for what, archive_with in cases.items():
            with self.subTest(what):
                intact, damaged = archive_with(0) + after, archive_with(1 << 3) + after
                intact_status, intact_lines = self.run_on(intact)
                self.assertEqual((intact_status, read(self.out)), (0, content))
                status, lines = self.run_on(damaged)
                self.assertEqual((status, read(self.out)), (7, content))
                self.assertEqual(len(lines), len(intact_lines))
                differ = [k for k in range(len(lines)) if lines[k] != intact_lines[k]]
                self.assertLessEqual(len(differ), 1, differ)

    def test_a_size_stored_below_what_the_library_writes_cuts_the_output_there(self):
        content = b"more than the header says, " * 300
        smaller = len(content) - 1000
        for extra_fields in (dict(usize=smaller),
                             dict(usize=0xFFFFFFFF, extra=zip64_extra(smaller))):
            with self.subTest(extra_fields):
                data, _ = one_entry(content, extra_fields)
                after = local_header(name=b"next.txt")
                self.assertEqual(self.run_on(data + after)[0], 7)
                self.assertEqual(read(self.out), content[:smaller])

    def test_a_streamed_entry_with_nothing_after_it_to_compare_proves_nothing(self):
        content = b"nothing stored says what these bytes must be\n" * 100
        streamed = local_header(flags=8, method=METHOD_MP3, name=b"s.bin") + \
            make_archive.xz_stream(content)
        # With no descriptor next, nothing is compared; an archive that ends there is cut.
        rows = (("a local header", local_header(name=b"n") + end_of_central_dir(), 0),
                ("the end", b"", 8))
        for what, after, status in rows:
            with self.subTest(what):
                self.assertEqual(self.run_on(streamed + after)[0], status)
                self.assertEqual(read(self.out), content)

    def test_a_bomb_is_cut_at_its_stored_size_and_the_next_entry_decodes(self):
        # 200 MB of zeros in a few KiB of xz, whose header says 1,000 bytes.
        bomb = make_archive.xz_stream(bytes(200_000_000), ("-T1",))
        archive = make_archive.build_archive([
            Entry("bomb.bin", bytes(1000), METHOD_MP3, bomb),
            Entry.encode("next.txt", b"decoded after it", METHOD_MP3),
        ])
        status, lines = self.run_on(archive)
        self.assertEqual((status, read(self.out)), (7, bytes(1000) + b"decoded after it"))
        self.assertEqual(sum(line.startswith(b" name[]") for line in lines), 2, lines)

    def test_every_cut_of_the_sample_lists_as_before_and_says_where_it_fell(self):
        sample = read(SAMPLE)
        spans = entry_spans(sample)
        cuts = set(range(0, len(sample) + 1, CUT_STEP))
        for _, header, start, end in spans:  # each edge of each entry, exactly
            cuts.update(k for k in (header + 9, header + 10, start - 1, start, start + 1, end - 1,
                                    end, end + 1) if 0 <= k <= len(sample))
        # Once a header's method is read, its decoder is offered the data: cut short, it fails.
        decoded = [(header + 10, end) for m, header, _, end in spans if m in (94, 96)]

        def expected(cut, dump):
            model = walk_model(sample[:cut], dump)
            if not dump and any(first <= cut < end for first, end in decoded):
                return 7, model.lines
            return (8 if model.cut else 0), model.lines

        def zipwalk(cut, mode):
            folder = TempDir()
            try:
                out = folder.file("out.bin", b"")
                status, listing, err = run(mode, folder.file("in.zip", sample[:cut]), out)
                return status, lines_of(listing), err
            finally:
                folder.cleanup()

        runs = [(cut, mode) for cut in sorted(cuts) for mode in ("d", "x")]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            results = list(pool.map(lambda r: zipwalk(*r), runs))
        for (cut, mode), (status, lines, err) in zip(runs, results):
            with self.subTest(cut=cut, mode=mode):
                self.assertEqual((status, lines, err), (*expected(cut, mode == "d"), b""))

    def test_only_an_input_that_ends_with_a_whole_archive_is_whole(self):
        sample = read(SAMPLE)
        rows = [("the sample", sample, 0), ("the sample and junk", sample + b"junk" * 100, 0),
                ("two samples joined", sample + sample, 0),
                ("the sample and a cut one", sample + sample[:len(sample) - 30], 8),
                ("the sample and the start of an end record", sample + b"PK\x05\x06", 8),
                ("an empty input", b"", 8), ("no record at all", b"junk" * 100, 8)]
        for what, data, status in rows:
            for mode in ("d", "x"):
                with self.subTest(what, mode=mode):
                    self.assertEqual(run(mode, self.tmp.file("in.zip", data), self.out)[0], status)


if __name__ == "__main__":
    unittest.main()
