"""Archives made by tools/make_archive.py: their records, read back by Python's zipfile and by
hand, and their method 94 and 96 data, unpacked again by the lzma module and by djxl.
"""
import io
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import make_archive  # noqa: E402

from xz_listing import xz_blocks  # noqa: E402

DJXL = os.environ.get("DJXL", "djxl")
CJPEG = os.environ.get("CJPEG", "cjpeg")


def pseudo_random(n, seed):
    x = seed * 2654435761 % 2**32 or 1
    out = bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def a_jpeg(width=96, height=64):
    """A small JPEG made by cjpeg from a generated PGM image."""
    pixels = bytes((x * 4 + y * 2) % 256 for y in range(height) for x in range(width))
    pgm = b"P5\n%d %d\n255\n" % (width, height) + pixels
    return subprocess.run([CJPEG, "-quality", "80"], input=pgm, stdout=subprocess.PIPE,
                          check=True).stdout


def rebuilt_jpeg(jxl):
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "in.jxl"), os.path.join(folder, "out.jpg")
        with open(source, "wb") as f:
            f.write(jxl)
        subprocess.run([DJXL, source, target], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        with open(target, "rb") as f:
            return f.read()


class MadeArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.contents = {
            "photo.jpg": a_jpeg(),
            "notes.txt": b"forward only, block by block\n" * 500,
            "noise.bin": pseudo_random(20000, 3),
            "empty": b"",
        }
        cls.paths = []
        for name, content in cls.contents.items():
            path = os.path.join(cls.folder.name, name)
            with open(path, "wb") as f:
                f.write(content)
            cls.paths.append(path)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def make(self, *options):
        archive = os.path.join(self.folder.name, "out.zip")
        self.assertEqual(make_archive.main([*options, archive, *self.paths]), 0)
        with open(archive, "rb") as f:
            return archive, f.read()

    def test_methods_and_payloads_per_option(self):
        for others, method in (("xz", 94), ("stored", 0), ("deflated", 8)):
            with self.subTest(others=others):
                archive, _ = self.make("--others", others)
                with zipfile.ZipFile(archive) as z:
                    infos = z.infolist()
                    self.assertEqual([i.filename for i in infos], list(self.contents))
                    for info in infos:
                        original = self.contents[info.filename]
                        expected = 96 if info.filename.endswith(".jpg") else method
                        self.assertEqual(info.compress_type, expected, info.filename)
                        self.assertEqual(info.CRC, zlib.crc32(original))
                        self.assertEqual(info.file_size, len(original))
                        if expected in (0, 8):
                            self.assertEqual(z.read(info), original)

    def test_entry_data_unpacks_to_the_originals(self):
        _, data = self.make()
        for name, method, payload in self.local_entries(data, descriptors=False):
            original = self.contents[name]
            if method == 94:
                self.assertEqual(lzma.decompress(payload, format=lzma.FORMAT_XZ), original)
            else:
                self.assertEqual(method, 96)
                self.assertEqual(rebuilt_jpeg(payload), original)

    def test_xz_blocks_give_their_sizes_unless_the_options_say_otherwise(self):
        cases = {
            (): ["cu"],
            ("--xz-options=--block-size=4000",): ["cu"] * 4,
            ("--xz-options=-T1",): ["--"],
            ("--xz-options=-T1 --block-size=4000",): ["--"] * 4,
        }
        for options, blocks in cases.items():
            with self.subTest(options=options):
                _, data = self.make(*options)
                streams = {name: payload for name, method, payload
                           in self.local_entries(data, descriptors=False) if method == 94}
                self.assertEqual([b.flags for b in xz_blocks(streams["notes.txt"])], blocks)
                self.assertEqual(lzma.decompress(streams["notes.txt"], format=lzma.FORMAT_XZ),
                                 self.contents["notes.txt"])

    def test_data_descriptors(self):
        archive, data = self.make("--data-descriptors")
        entries = self.local_entries(data, descriptors=True)
        self.assertEqual([e[0] for e in entries], list(self.contents))
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                self.assertTrue(info.flag_bits & 8)

    def test_no_transcode_treats_jpegs_like_the_others(self):
        archive, _ = self.make("--no-transcode", "--others", "stored")
        with zipfile.ZipFile(archive) as z:
            self.assertEqual({i.compress_type for i in z.infolist()}, {0})

    def local_entries(self, data, descriptors):
        """(name, method, data) of each entry, walked through the local headers front to back;
        checks the zeroed header fields and the descriptors on the way."""
        entries, at = [], 0
        while data[at:at + 4] == b"PK\x03\x04":
            (_, _, flags, method, _, _, crc, csize, usize, l_name, l_extra) = struct.unpack(
                "<IHHHHHIIIHH", data[at:at + 30])
            name = data[at + 30:at + 30 + l_name].decode()
            start = at + 30 + l_name + l_extra
            info = zipfile.ZipFile(io.BytesIO(data)).getinfo(name)
            if descriptors:
                self.assertEqual((flags & 8, crc, csize, usize), (8, 0, 0, 0))
                csize = info.compress_size
                sig, d_crc, d_csize, d_usize = struct.unpack(
                    "<IIII", data[start + csize:start + csize + 16])
                self.assertEqual((sig, d_crc, d_csize, d_usize),
                                 (0x08074B50, info.CRC, info.compress_size, info.file_size))
                at = start + csize + 16
            else:
                self.assertEqual((flags & 8, crc, csize, usize),
                                 (0, info.CRC, info.compress_size, info.file_size))
                at = start + csize
            entries.append((name, method, data[start:start + csize]))
        self.assertEqual(data[at:at + 4], b"PK\x01\x02")
        return entries


if __name__ == "__main__":
    unittest.main()
