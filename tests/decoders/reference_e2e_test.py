"""The built program with the reference decoder libraries beside it, on archives made by
tools/make_archive.py: the output file holds the original files of the method 94 and 96 entries,
in order, and entries the libraries cannot decode add nothing and cost nothing else.
"""
import os
import subprocess
import sys
import unittest

from harness import TempDir, lines_of, read, run

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import make_archive  # noqa: E402
from make_archive import METHOD_DEFLATED, METHOD_JPEG, METHOD_MP3, METHOD_STORED, Entry  # noqa: E402

CJPEG = os.environ.get("CJPEG", "cjpeg")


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


class ReferenceDecoders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.small_jpeg = a_jpeg(160, 120, 85)
        cls.large_jpeg = a_jpeg(640, 480, 97)  # several input blocks and output windows

    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def decode(self, entries, data_descriptors=False):
        archive = make_archive.build_archive(entries, data_descriptors)
        out = self.tmp.file("out.bin")
        status, listing, err = run("x", self.tmp.file("in.zip", archive), out)
        self.assertEqual((status, err), (0, b""))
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

    def test_undecodable_entries_write_nothing_and_the_walk_goes_on(self):
        junk = bytes((i * 37 + 11) % 256 for i in range(70000))
        entries = [
            Entry("junk.mp3", junk, METHOD_MP3),
            Entry("junk.jpg", junk, METHOD_JPEG),
            Entry("cut.jpg", self.small_jpeg,
                  METHOD_JPEG, make_archive.jpeg_xl_transcode(self.small_jpeg)[:-100]),
            Entry.encode("good.jpg", self.small_jpeg, METHOD_JPEG),
        ]
        lines, output = self.decode(entries)
        self.assertEqual(output, self.small_jpeg)
        names = [line for line in lines if line.startswith(b" name[]")]
        self.assertEqual(len(names), 4, lines)

    def test_entries_with_data_descriptors_have_no_size_to_decode(self):
        # Their local headers give a compressed size of 0, so the libraries are offered no byte.
        entries = [Entry.encode("a.jpg", self.small_jpeg, METHOD_JPEG),
                   Entry.encode("b.txt", some_text(3000), METHOD_MP3)]
        lines, output = self.decode(entries, data_descriptors=True)
        self.assertEqual(output, b"")
        self.assertEqual(sum(line.startswith(b" crc32=") and line.endswith(b"; ")
                             for line in lines), 2, lines)


if __name__ == "__main__":
    unittest.main()
