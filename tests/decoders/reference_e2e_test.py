"""The built program with the reference decoder libraries beside it, on archives made by
tools/make_archive.py: the output file holds the original files of the method 94 and 96 entries,
in order, and entries the libraries cannot decode add nothing and cost nothing else. Runs on
both platforms (under Wine for Windows). ZIPWALK_CAPPED names a folder of copies of the
libraries with a small memory cap, ZIPWALK_ONE_THREAD one of copies that decode on one thread
(each, for Windows, with a copy of the program beside them).
"""
import gzip
import hashlib
import os
import random
import subprocess
import sys
import unittest

from harness import ON_WINDOWS, PROGRAM, RUNNER, TempDir, lines_of, read, run

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import make_archive  # noqa: E402
from make_archive import METHOD_DEFLATED, METHOD_JPEG, METHOD_MP3, METHOD_STORED, Entry  # noqa: E402
from xz_listing import xz_blocks  # noqa: E402

CJPEG = os.environ.get("CJPEG", "cjpeg")
SAMPLE_ORIGINALS = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "originals")
CAPPED = os.environ.get("ZIPWALK_CAPPED", "")
ONE_THREAD = os.environ.get("ZIPWALK_ONE_THREAD", "")


def runner_with(folder):
    """Runs zipwalk with the copies of the libraries in folder in place of the defaults."""
    def run_there(*args):
        if ON_WINDOWS:
            command, env = [os.path.join(folder, os.path.basename(PROGRAM))], None
        else:
            command, env = [PROGRAM], dict(os.environ, LD_LIBRARY_PATH=folder)
        proc = subprocess.run(RUNNER + command + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr
    return run_there


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


def a_jpeg(width, height, quality):
    """A JPEG made by cjpeg from a generated colour image with some grain."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            grain = ((x * 7919) ^ (y * 104729) ^ (x * y)) % 61
            pixels += bytes(((x + y) % 256 ^ grain, (y * 2) % 256, (x * 3) % 256 ^ grain))
    ppm = b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)
    return subprocess.run([CJPEG, "-quality", str(quality)], input=ppm, stdout=subprocess.PIPE,
                          check=True).stdout


def some_text(n):
    line = b"each entry's bytes go through the decoder in the order they stand\n"
    return (line * (n // len(line) + 1))[:n]


def some_noise(n, seed):
    return hashlib.shake_256(b"noise-%d" % seed).digest(n)


def threaded_entries(jpegs):
    """xz entries with blocks to share among threads, more than the threads and fewer, each
    spanning several windows or tiny, one block without sizes and one with, between JPEG
    entries, then small single-block entries, some across the input's 64 KiB blocks; with the
    originals in order."""
    large = some_text(1200000) + some_noise(800000, 1)
    xz_cases = [
        ("eleven-blocks.bin", large, ("--block-size=192KiB",)),
        ("two-blocks.txt", some_text(300000), ("--block-size=200KB",)),
        ("tiny-blocks.txt", some_text(200000), ("--block-size=1000",)),
        ("one-block.txt", some_text(300000), ("-T1",)),
        ("one-sized-block.bin", some_noise(200000, 2), ()),
    ]
    entries, originals = [], []
    for (name, content, options), jpeg in zip(xz_cases, jpegs + [None] * len(xz_cases)):
        entries.append(Entry.encode(name, content, METHOD_MP3, xz_options=options))
        originals.append(content)
        if jpeg is not None:
            entries.append(Entry.encode(name + ".jpg", jpeg, METHOD_JPEG))
            originals.append(jpeg)
    for i in range(60):
        small = some_noise(200 + 61 * i, 10 + i)
        entries.append(Entry.encode("small-%02d.bin" % i, small, METHOD_MP3))
        originals.append(small)
    return entries, originals


class ReferenceDecoders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.small_jpeg = a_jpeg(160, 120, 85)
        cls.large_jpeg = a_jpeg(640, 480, 97)  # several input blocks and output windows

    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def decode(self, entries, data_descriptors=False, runner=run, status=0):
        archive = make_archive.build_archive(entries, data_descriptors)
        out = self.tmp.file("out.bin")
        got, listing, err = runner("x", self.tmp.file("in.zip", archive), out)
        self.assertEqual((got, err), (status, b""))
        return lines_of(listing), read(out)

    def test_output_is_the_originals_of_the_decoded_entries_in_order(self):
        text = some_text(1 << 20)
        entries = [
            Entry.encode("a.jpg", self.small_jpeg, METHOD_JPEG),
            Entry.encode("skipped.txt", b"stored, not decoded", METHOD_STORED),
            Entry.encode("b.txt", text, METHOD_MP3),
            Entry.encode("skipped.bin", text[:5000], METHOD_DEFLATED),
            Entry.encode("c.jpg", self.large_jpeg, METHOD_JPEG),
            Entry.encode("empty", b"", METHOD_MP3),
        ]
        self.assertGreater(len(self.large_jpeg), 3 * 65536)
        _, output = self.decode(entries)
        self.assertEqual(output, self.small_jpeg + text + self.large_jpeg)

    @unittest.skipUnless(ONE_THREAD, "ZIPWALK_ONE_THREAD names no folder of one-thread libraries")
    def test_threaded_streams_decode_alike_on_one_thread_and_on_every_core(self):
        entries, originals = threaded_entries([self.small_jpeg, self.large_jpeg])
        self.assertEqual([len(xz_blocks(e.data)) for e in entries if e.method == METHOD_MP3],
                         [11, 2, 200, 1, 1] + [1] * 60)
        expected = b"".join(originals)
        for what, runner in (("every core", run), ("one thread", runner_with(ONE_THREAD))):
            with self.subTest(what):
                _, output = self.decode(entries, runner=runner)
                self.assertEqual(output, expected)

    def test_undecodable_entries_write_nothing_and_the_walk_goes_on(self):
        junk = bytes((i * 37 + 11) % 256 for i in range(70000))
        entries = [
            Entry("junk.mp3", junk, METHOD_MP3),
            Entry("junk.jpg", junk, METHOD_JPEG),
            Entry("cut.jpg", self.small_jpeg,
                  METHOD_JPEG, make_archive.jpeg_xl_transcode(self.small_jpeg)[:-100]),
            Entry.encode("good.jpg", self.small_jpeg, METHOD_JPEG),
        ]
        lines, output = self.decode(entries, status=7)
        self.assertEqual(output, self.small_jpeg)
        names = [line for line in lines if line.startswith(b" name[]")]
        self.assertEqual(len(names), 4, lines)

    def test_damaged_cut_and_foreign_entries_cost_only_themselves(self):
        # Each bad entry writes at most a beginning of its original; the next entry decodes.
        text = some_text(200000)
        xz_data = make_archive.xz_stream(text)
        jxl_data = make_archive.jpeg_xl_transcode(self.large_jpeg)
        blocks_text = some_text(1000000)
        blocks = make_archive.xz_stream(blocks_text, ("--block-size=100000",))
        middle = xz_blocks(blocks)[5]
        bad = {
            "xz with its index damaged": (METHOD_MP3, text, flipped(xz_data, len(xz_data) - 14)),
            "xz cut short": (METHOD_MP3, text, xz_data[:len(xz_data) // 2]),
            "xz with a middle block's header damaged": (
                METHOD_MP3, blocks_text, flipped(blocks, middle.start + 15)),
            "xz cut inside a middle block": (
                METHOD_MP3, blocks_text, blocks[:middle.start + middle.size // 2]),
            "gzip in an xz entry": (METHOD_MP3, text, gzip.compress(text)),
            "JPEG XL with its signature damaged": (METHOD_JPEG, self.large_jpeg,
                                                   flipped(jxl_data, 5)),
            "JPEG XL cut short": (METHOD_JPEG, self.large_jpeg, jxl_data[:len(jxl_data) // 2]),
            "a plain JPEG in a JPEG XL entry": (METHOD_JPEG, self.small_jpeg, self.small_jpeg),
            "xz in a JPEG XL entry": (METHOD_JPEG, text, xz_data),
        }
        good = Entry.encode("good.jpg", self.small_jpeg, METHOD_JPEG)
        for what, (method, original, data) in bad.items():
            with self.subTest(what):
                lines, output = self.decode([Entry("bad", original, method, data), good],
                                            status=7)
                self.assertTrue(output.endswith(self.small_jpeg))
                self.assertTrue(original.startswith(output[:-len(self.small_jpeg)]))
                self.assertEqual(sum(line.startswith(b" name[]") for line in lines), 2, lines)

    @unittest.skipUnless(CAPPED, "ZIPWALK_CAPPED names no folder of capped libraries")
    def test_an_entry_over_the_memory_cap_ends_and_the_walk_goes_on(self):
        small_text = some_text(100000)
        fits_jpeg, over_jpeg = a_jpeg(320, 240, 80), a_jpeg(800, 600, 80)
        entries = [
            Entry.encode("fits.txt", small_text, METHOD_MP3, xz_options=("-1",)),
            Entry.encode("over.txt", small_text, METHOD_MP3, xz_options=("-6",)),
            Entry.encode("over.jpg", over_jpeg, METHOD_JPEG),
            Entry.encode("fits.jpg", fits_jpeg, METHOD_JPEG),
        ]
        lines, output = self.decode(entries, runner=runner_with(CAPPED), status=7)
        self.assertEqual(output, small_text + fits_jpeg)
        self.assertEqual(sum(line.startswith(b" name[]") for line in lines), 4, lines)

    def test_streamed_entries_decode_to_their_originals_from_a_file_and_a_pipe(self):
        # Their local headers give no size: each entry's data ends at the next record signature.
        originals = sorted(os.listdir(SAMPLE_ORIGINALS))
        samples = [read(os.path.join(SAMPLE_ORIGINALS, name)) for name in originals]
        noise = random.Random(94).randbytes(3 << 20)  # xz keeps it at its size: many blocks
        text = some_text(1 << 20)
        entries = [Entry.encode(name, content, METHOD_JPEG if name.endswith(".jpg") else
                                METHOD_MP3) for name, content in zip(originals, samples)]
        entries += [
            Entry.encode("stored.txt", b"stored, not decoded", METHOD_STORED),
            Entry.encode("noise.bin", noise, METHOD_MP3),
            Entry.encode("deflated.txt", text[:5000], METHOD_DEFLATED),
            Entry.encode("a.jpg", self.small_jpeg, METHOD_JPEG),
            Entry.encode("text.txt", text, METHOD_MP3),
            Entry.encode("b.jpg", self.large_jpeg, METHOD_JPEG),
        ]
        expected = b"".join(samples) + noise + self.small_jpeg + text + self.large_jpeg
        archive = make_archive.build_archive(entries, True)
        signatures = (b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06", b"PK\x07\x08")
        for entry in entries:  # a signature inside the data would end that entry there
            self.assertFalse(any(s in entry.data for s in signatures), entry.name)
        out = self.tmp.file("out.bin")
        from_file = run("x", self.tmp.file("dd.zip", archive), out)
        self.assertEqual((from_file[0], from_file[2]), (0, b""))
        self.assertEqual(read(out), expected)
        from_pipe = run("x", "-", out, input=archive)
        self.assertEqual(from_pipe, from_file)
        self.assertEqual(read(out), expected)
        descriptors = [line for line in lines_of(from_file[1]) if line.startswith(b" crc32=")
                       and line.endswith(b"; ")]
        self.assertEqual(len(descriptors), len(entries))


if __name__ == "__main__":
    unittest.main()
