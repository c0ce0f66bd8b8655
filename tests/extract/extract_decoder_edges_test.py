"""Extract mode at the edges of its decoders: a stored entry written to a pipe that one changed
byte or a cut descriptor must not run into the entries after it; an entry of two Zstandard
frames or xz streams whose second begins near the end of a block of input; a streamed deflate
entry whose last byte, holding any number of the stream's bits, stands near the end of a block of
input or whose output ends near the end of the output window, its descriptor right after it."""
import io
import lzma
import os
import random
import struct
import unittest
import zipfile
import zlib

from extraction import check_files, extract, fingerprints
from harness import TempDir
from unseekable import Unseekable
from zipfixture import Entry, archive

BLOCK = 65536


def lines(label, n):
    return b"".join(b"%s line %04d\n" % (label, i) for i in range(n))


def stored_to_pipe(entries):
    """Stored entries as zipfile writes them to a stream it cannot seek: each with flag bit 3
    and a signed 16-byte descriptor after its data."""
    target = Unseekable()
    with zipfile.ZipFile(target, "w") as z:
        for name, content in entries:
            z.writestr(name, content, compress_type=zipfile.ZIP_STORED)
    return bytes(target.data)


FIRST = lines(b"first", 60)
AFTER = b"the entry after it\n"


def data_span(data, name):
    """Where the data of the entry of this name begins in the archive, and how long it is."""
    start = data.index(name.encode()) + len(name)
    return start, len(FIRST) if name == "first.txt" else len(AFTER)


class StoredStreamed(unittest.TestCase):
    def setUp(self):
        self.work = TempDir()

    def tearDown(self):
        self.work.cleanup()

    def test_a_damaged_entry_ends_at_its_descriptor_and_the_entries_after_it_come_out(self):
        data = bytearray(stored_to_pipe([("first.txt", FIRST), ("after.txt", AFTER)]))
        start, length = data_span(data, "first.txt")
        for label, at in [("its first byte", 0), ("a middle byte", length // 2),
                          ("its last byte", length - 1)]:
            with self.subTest(label):
                damaged = bytearray(data)
                damaged[start + at] ^= 0x20
                folder = os.path.join(self.work.path, label)
                result = extract(self, self.work.file("in.zip", bytes(damaged)), folder)
                self.assertEqual(result.status, 7)
                self.assertTrue(result.summary["whole"])
                first, after = result.entries
                self.assertEqual((first["verdict"], first["written"]), ("wrong", length))
                self.assertEqual(first["differs"], ["crc32"])
                self.assertEqual(after["verdict"], "ok")
                kinds = [r["record"] for r in result.records]
                self.assertEqual(kinds, ["local_header", "data_descriptor"] * 2 +
                                 ["central_header"] * 2 + ["end_of_central_dir"])
                changed = bytearray(FIRST)
                changed[at] ^= 0x20
                self.assertEqual(fingerprints(check_files(self, folder, result)), fingerprints(
                    {"first.txt": bytes(changed), "after.txt": AFTER}))

    def test_a_descriptor_cut_by_the_end_of_input_is_not_the_entry_s_data(self):
        data = stored_to_pipe([("first.txt", FIRST), ("after.txt", AFTER)])
        start, length = data_span(data, "first.txt")
        for kept in (4, 6, 9, 13, 15):
            with self.subTest(descriptor_bytes=kept):
                folder = os.path.join(self.work.path, "cut after %d" % kept)
                cut = data[:start + length + kept]
                result = extract(self, self.work.file("in.zip", cut), folder)
                self.assertEqual(result.status, 8)
                self.assertEqual([(e["verdict"], e["written"]) for e in result.entries],
                                 [("unchecked", length)])
                self.assertEqual(result.records[-1]["record"], "data_descriptor")
                self.assertEqual(fingerprints(check_files(self, folder, result)),
                                 fingerprints({"first.txt": FIRST}))


def zstd_raw_frame(content):
    """A Zstandard frame of one raw block: magic, a header of a 2 MiB window and no sizes, the
    block's header (last, raw, its size) and the content."""
    return (struct.pack("<IBB", 0xFD2FB528, 0x00, 0x58) +
            struct.pack("<I", 1 | len(content) << 3)[:3] + content)


def xz_stream(content):
    return lzma.compress(content, format=lzma.FORMAT_XZ)


FIRST_CONTENT = lines(b"first frame", 400)
SECOND_CONTENT = lines(b"second frame", 30)


def two_frames_across_a_block_end(method, data, second, edge, streamed):
    """An archive whose entry of this method holds data, a second frame or stream beginning at
    data[second:]; a stored entry before it puts that start `edge` bytes past a block end."""
    content = FIRST_CONTENT + SECOND_CONTENT
    entry = Entry(b"two.bin", data, method=method, descriptor=streamed, usize=len(content),
                  crc=zlib.crc32(content))
    headers = 2 * 30 + len(b"pad.bin") + len(entry.name)
    pad = Entry(b"pad.bin", b"p" * (BLOCK + edge - second - headers))
    return archive([pad, entry])[0], pad.data


class FramesNearABlockEnd(unittest.TestCase):
    def setUp(self):
        self.work = TempDir()

    def tearDown(self):
        self.work.cleanup()

    def test_the_second_frame_or_stream_comes_out_wherever_the_block_ends(self):
        content = FIRST_CONTENT + SECOND_CONTENT
        zstd_first, xz_first = zstd_raw_frame(FIRST_CONTENT), xz_stream(FIRST_CONTENT)
        kinds = [("Zstandard", 93, zstd_first + zstd_raw_frame(SECOND_CONTENT), len(zstd_first)),
                 ("xz", 95, xz_first + xz_stream(SECOND_CONTENT), len(xz_first))]
        for label, method, data, second in kinds:
            for streamed in (False, True):
                for edge in range(-8, 9):
                    archive_bytes, pad = two_frames_across_a_block_end(method, data, second,
                                                                       edge, streamed)
                    path = self.work.file("in.zip", archive_bytes)
                    for way, source, how in [("file", path, {}),
                                             ("pipe", "-", dict(input=archive_bytes))]:
                        with self.subTest(label, streamed=streamed, edge=edge, way=way):
                            folder = os.path.join(self.work.path, "%s %s %d %s" % (
                                label, streamed, edge, way))
                            result = extract(self, source, folder, **how)
                            self.assertEqual(result.status, 0)
                            self.assertEqual(fingerprints(check_files(self, folder, result)),
                                             fingerprints({"pad.bin": pad, "two.bin": content}))


def fixed_code_deflate(content):
    """content as one final deflate block of the fixed codes, literals only: 3 header bits, 8
    bits for each byte below 144 and 9 for the others, 7 for the end of the block; so the
    stream's last byte holds (2 + bytes of 144 and more) mod 8 bits of it, or all 8."""
    bits, count = 0, 0

    def put(value, width, reversed_code=False):
        nonlocal bits, count
        if reversed_code:  # Huffman codes go in from their first bit
            value = int(format(value, "0%db" % width)[::-1], 2)
        bits |= value << count
        count += width

    put(1, 1)  # final
    put(1, 2)  # fixed codes
    for byte in content:
        if byte < 144:
            put(0x30 + byte, 8, True)
        else:
            put(0x190 + byte - 144, 9, True)
    put(0, 7, True)  # end of block
    return (bits.to_bytes((count + 7) // 8, "little"), count % 8 or 8)


def high_bytes_and_lines(high, size):
    """size bytes: `high` bytes of 144 or more first, the rest lines of text (all below 144)."""
    return (bytes(range(200, 200 + high)) + lines(b"deflated", size // 19 + 1))[:size]


def deflated_entry_ending_near_a_block_end(content, edge):
    """An archive of a stored pad and a streamed deflate entry of content whose last byte stands
    `edge` bytes past a block end (0: it is the block's last byte), its descriptor next."""
    data, _ = fixed_code_deflate(content)
    entry = Entry(b"d.bin", data, method=8, descriptor=True)
    entry.usize, entry.crc = len(content), zlib.crc32(content)
    headers = 2 * 30 + len(b"pad.bin") + len(entry.name)
    pad = Entry(b"pad.bin", b"p" * (BLOCK + edge - len(data) - headers))
    return archive([pad, entry])[0], pad.data


class DeflateEndsAtItsLastByte(unittest.TestCase):
    """ISA-L reads ahead of where it stands; what it read past the stream's end is given back,
    so the descriptor after it is found wherever the stream ends in a block or its output in the
    window."""

    def setUp(self):
        self.work = TempDir()

    def tearDown(self):
        self.work.cleanup()

    def check(self, content, edge):
        archive_bytes, pad = deflated_entry_ending_near_a_block_end(content, edge)
        path = self.work.file("in.zip", archive_bytes)
        for way, source, how in [("file", path, {}), ("pipe", "-", dict(input=archive_bytes))]:
            with self.subTest(size=len(content), edge=edge, way=way):
                folder = self.work.file("out %d" % len(os.listdir(self.work.path)))
                result = extract(self, source, folder, **how)
                self.assertEqual(result.status, 0)
                self.assertEqual([r["record"] for r in result.records][:4],
                                 ["local_header", "local_header", "data_descriptor",
                                  "central_header"])
                self.assertEqual(fingerprints(check_files(self, folder, result)),
                                 fingerprints({"pad.bin": pad, "d.bin": content}))

    def test_every_number_of_bits_in_the_last_byte_at_every_place_near_a_block_end(self):
        seen = set()
        for high in range(8):
            content = high_bytes_and_lines(high, 3000)
            seen.add(fixed_code_deflate(content)[1])
            for edge in range(-12, 13):
                self.check(content, edge)
        self.assertEqual(seen, set(range(1, 9)))

    def test_every_number_of_bits_in_the_last_byte_with_output_near_the_window_end(self):
        for high in range(8):
            for size in (BLOCK - 1, BLOCK, BLOCK + 1):
                self.check(high_bytes_and_lines(high, size), 100)


# Damaged deflate data that reaches back past its own start, as the extract fuzz target found it
# inside another entry: a few bytes, then bytes no writer made.
REACHES_BACK = bytes.fromhex(
    "75cfb10dc2501044c19c2aae0476d71828c7812d217d708003ca47c4dc4b1000000000000000000000000000"
    "504b06060000000000000000000000000000000000000000000000000000000093000000000000162"
    "79bf178ad4875ae7daba5decf658c3ad6cf711a3f56cfee303d4f3d5f7a9e7bbef67cebf9de")


class DamagedDeflateStandsAlone(unittest.TestCase):
    """What an entry of damaged deflate data decodes to depends on its bytes alone, not on the
    entries decoded before it, whose history ISA-L's buffer may still hold."""

    def setUp(self):
        self.work = TempDir()

    def tearDown(self):
        self.work.cleanup()

    def test_the_same_damaged_entry_decodes_alike_after_other_entries(self):
        damaged = archive([Entry(b"damaged.txt", REACHES_BACK, method=8, usize=10,
                                 crc=0x12345678)])[0]
        before = io.BytesIO()
        with zipfile.ZipFile(before, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("noise.bin", random.Random(1).randbytes(100000))
            z.writestr("text.txt", b"hello world " * 5000)
        computed = []
        for data in (damaged, before.getvalue() + damaged):
            result = extract(self, self.work.file("in.zip", data), os.devnull)
            [line] = [e for e in result.entries if e["name_text"] == "damaged.txt"]
            # ISA-L's code for each processor may stop at another point of such data.
            self.assertIn(line["verdict"], ("wrong", "not_extracted"))
            computed.append((line["verdict"], line["written"], line.get("crc32_computed")))
        self.assertEqual(computed[0], computed[1])


if __name__ == "__main__":
    unittest.main()
