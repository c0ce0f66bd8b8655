"""ZIP64 through the built program: entry lengths from the extra field's ZIP64 block, the two
forms of the data descriptor, the ZIP64 end record and the split-archive marker, with hand-made
streams for each rule (also across an input block's end) and entries of 4 GiB and more."""
import collections
import os
import struct
import subprocess
import unittest

from harness import PROGRAM, RUNNER, TempDir, lines_of, run, with_doubles
from zipfixture import (central_header, data_descriptor, data_descriptor64, end_of_central_dir,
                        local_header, zip64_end_of_central_dir, zip64_extra, zip64_locator)
from zipmodel import listing_lines, walk_model

REFUSING = with_doubles(depmp="refuse", dejpg="refuse")
FF = 0xFFFFFFFF
NEXT = local_header(name=b"next")
DATA = b"PK\x05\x06 PK\x03\x04 data"  # signatures inside entry data that a skip passes over


def names(lines):
    return [l[len(b' name[] = "'):-1] for l in lines if l.startswith(b" name[] = ")]


def descriptors(lines):
    return [l for l in lines if l.startswith(b" crc32=") and b"l_name" not in l]


def streamed(extra=b"", csize=0, usize=0):
    """A local header whose sizes follow its data."""
    return local_header(flags=8, csize=csize, usize=usize, name=b"s", extra=extra)


def short_zip64_block():
    """A 4-byte ZIP64 block, which holds no size."""
    return struct.pack("<HHI", 1, 4, 0)


# A stream, the names it lists, its descriptor lines in decode mode, and whether it is also
# tried across an input block's end.
Case = collections.namedtuple("Case", "what stream listed descriptor_lines across_blocks",
                              defaults=(False,))

CASES = [
    Case("cSize from the ZIP64 block",
         local_header(csize=FF, usize=FF, name=b"big", extra=zip64_extra(99, len(DATA)))
         + DATA + NEXT,
         [b"big", b"next"], []),
    Case("cSize alone in a short ZIP64 block, after another block",
         local_header(csize=FF, usize=7, name=b"big",
                      extra=zip64_extra(5, tag=0x5455) + zip64_extra(len(DATA))) + DATA + NEXT,
         [b"big", b"next"], []),
    Case("a ZIP64 block too short for any size, then one with both",
         local_header(csize=FF, usize=FF, name=b"big",
                      extra=short_zip64_block() + zip64_extra(99, len(DATA))) + DATA + NEXT,
         [b"big", b"next"], [], True),
    Case("a ZIP64 block with uSize only, then one with both",
         local_header(csize=FF, usize=FF, name=b"big",
                      extra=zip64_extra(99) + zip64_extra(99, len(DATA))) + DATA + NEXT,
         [b"big", b"next"], []),
    Case("ZIP64 size 0: scanned, then the 24-byte descriptor",
         streamed(zip64_extra(0, 0), FF, FF) + b"abcd" + data_descriptor64(0xC, 4, 9) + NEXT,
         [b"s", b"next"], [b" crc32=0000000C; cSize=4; uSize=9; "], True),
    Case("0xFFFFFFFF without a block, sizes after the data: scanned",
         streamed(csize=FF, usize=FF) + b"abcd" + data_descriptor(0xC, 4, 9) + NEXT,
         [b"s", b"next"], [b" crc32=0000000C; cSize=4; uSize=9; "], True),
    Case("0xFFFFFFFF without a block or flag: a real size, all skipped",
         local_header(csize=FF, name=b"f") + DATA + NEXT, [b"f"], [], True),
    Case("24-byte descriptor without a ZIP64 block in the header",
         streamed() + b"abcd" + data_descriptor64(0xC, 4, 9) + NEXT,
         [b"s", b"next"], [b" crc32=0000000C; cSize=4; uSize=9; "], True),
    Case("16-byte descriptor of an empty entry, a local header after it",
         streamed() + data_descriptor(0, 0, 0) + NEXT,
         [b"s", b"next"], [b" crc32=00000000; cSize=0; uSize=0; "], True),
    Case("16-byte descriptor with uSize 0, the central directory after it",
         streamed() + b"\x03\x00" + data_descriptor(0, 2, 0) + central_header(name=b"s")
         + end_of_central_dir(entries=1),
         [b"s"], [b" crc32=00000000; cSize=2; uSize=0; "], True),
    Case("16-byte descriptor with uSize 0 at the end of input",
         streamed() + data_descriptor(0, 0, 0), [b"s"],
         [b" crc32=00000000; cSize=0; uSize=0; "], True),
    Case("16-byte descriptor with uSize 0, cut two bytes into what follows",
         streamed() + data_descriptor(0, 0, 0) + b"PK", [b"s"],
         [b" crc32=00000000; cSize=0; uSize=0; "], True),
    Case("16-byte descriptor whose uSize is not 0",
         streamed() + b"abcd" + data_descriptor(1, 4, 9) + NEXT, [b"s", b"next"],
         [b" crc32=00000001; cSize=4; uSize=9; "], True),
    Case("a descriptor signature inside data: 16-byte, as it stands",
         streamed() + b"abcd" + data_descriptor(1, 3, 0) + b"wxyz" + NEXT, [b"s", b"next"],
         [b" crc32=00000001; cSize=3; uSize=0; "], True),
    Case("no local header before the descriptor",
         b"x" + data_descriptor(1, 0, 0) + NEXT, [b"next"],
         [b" crc32=00000001; cSize=0; uSize=0; "]),
    Case("a descriptor closes the entry: the next one is read as 16 bytes",
         streamed(zip64_extra(0, 0), FF, FF) + data_descriptor64(0, 0, 0) + data_descriptor(0, 0, 0)
         + NEXT, [b"s", b"next"],
         [b" crc32=00000000; cSize=0; uSize=0; ", b" crc32=00000000; cSize=0; uSize=0; "]),
    Case("the split-archive marker at the start: nothing listed for it",
         b"PK\x07\x08" + NEXT + end_of_central_dir(), [b"next"], []),
    Case("the same bytes later are a descriptor that takes the header's start",
         b"x" + b"PK\x07\x08" + NEXT, [], [b" crc32=04034B50; cSize=20; uSize=0; "]),

    Case("24-byte descriptor whose uSize reads as a signature, a local header after it",
         streamed() + b"abcd" + data_descriptor64(0xC, 4, 0x04034B50) + NEXT,
         [b"s", b"next"], [b" crc32=0000000C; cSize=4; uSize=67324752; "], True),
    Case("the same with the central directory after it",
         streamed() + b"abcd" + data_descriptor64(0xC, 4, 0x02014B50) + central_header(name=b"s")
         + end_of_central_dir(entries=1),
         [b"s"], [b" crc32=0000000C; cSize=4; uSize=33639248; "]),
]


class WithOutput(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.out = self.tmp.file("out.bin", b"")

    def tearDown(self):
        self.tmp.cleanup()


class Zip64(WithOutput):
    def walk(self, data, mode="x"):
        """The listing; the status is 0, or 8 where the input ends inside a record or an
        entry's data (a real size of 0xFFFFFFFF, say)."""
        status, out, err = run(mode, self.tmp.file("in.zip", data), self.out, env=REFUSING)
        self.assertEqual((status, err), (walk_model(data, mode == "d").status(), b""))
        return lines_of(out)

    def test_entry_lengths_and_descriptor_forms(self):
        for what, data, listed, descriptor_lines, _ in CASES:
            with self.subTest(what):
                decode = self.walk(data, "x")
                self.assertEqual(names(decode), listed)
                self.assertEqual(descriptors(decode), descriptor_lines)
                self.assertEqual(decode, listing_lines(data, False))
                self.assertEqual(self.walk(data, "d"), listing_lines(data, True))

    def test_across_an_input_block_end(self):
        for what, data, listed, descriptor_lines, across_blocks in CASES:
            if not across_blocks:
                continue
            for offset in range(65536 - len(data), 65536 + 1, 3):
                stream = b"\x00" * offset + data
                with self.subTest(what, offset=offset):
                    self.assertEqual(self.walk(stream, "x"), listing_lines(stream, False))

    def test_zip64_end_record_in_decode_mode_only(self):
        entries = b"".join(
            local_header(csize=FF, usize=FF, name=b"e%d" % k, extra=zip64_extra(3, 3)) + b"abc"
            for k in range(3))
        directory = central_header(name=b"e0")
        end64 = zip64_end_of_central_dir(entries_on_disk=70000, entries=70000,
                                         dir_size=len(directory), dir_offset=len(entries),
                                         extensible=b"ext")
        data = (entries + directory + end64 + zip64_locator(len(entries) + len(directory))
                + end_of_central_dir(entries_on_disk=0xFFFF, entries=0xFFFF, dir_size=FF,
                                     dir_offset=FF))
        decode = self.walk(data, "x")
        self.assertEqual(names(decode), [b"e0", b"e1", b"e2"])
        self.assertEqual(decode[-4:], [
            b" Zip64 DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=70000; "
            b"EntriesInDirectory=70000",
            b" Zip64 DirSize=%d; DirOffs=%X..%X" % (len(directory), len(entries),
                                                    len(entries) + len(directory)),
            b" DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=65535; EntriesInDirectory=65535",
            b" DirSize=-1; DirOffs=FFFFFFFF..FFFFFFFE",
        ])
        self.assertEqual(decode, listing_lines(data, False))
        self.assertEqual(self.walk(data, "d"), listing_lines(data, True))


GIB4 = 1 << 32


def pour(stream, parts):
    """Writes parts to stream; a part that is an int is that many zero bytes."""
    zeros = bytes(1 << 20)
    for part in parts:
        if isinstance(part, int):
            for _ in range(part // len(zeros)):
                stream.write(zeros)
            stream.write(zeros[:part % len(zeros)])
        else:
            stream.write(part)
    stream.close()


# Native only: under an emulator or Wine the same paths run, but 4 GiB would take minutes.
@unittest.skipIf(RUNNER, "4 GiB through a pipe is a native test")
class FourGiB(WithOutput):
    """Entries of 4 GiB and more, poured into standard input: nothing of them is on disk."""

    def walk_poured(self, parts):
        proc = subprocess.Popen(RUNNER + [PROGRAM, "x", "-", self.out], env=REFUSING,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        pour(proc.stdin, parts)
        out = proc.stdout.read()
        self.assertEqual(proc.wait(), 0)
        return lines_of(out)

    def test_a_skipped_and_a_scanned_entry_of_4_gib_and_more(self):
        size = GIB4 + 5
        dir_offset = 0x1_0000_0123
        lines = self.walk_poured([
            local_header(csize=FF, usize=FF, name=b"known", extra=zip64_extra(size, size)),
            b"PK\x03\x04", size - 4,
            streamed(zip64_extra(0, 0), FF, FF), size, data_descriptor64(7, size, size + 1),
            NEXT, zip64_end_of_central_dir(entries=3, dir_size=9, dir_offset=dir_offset),
            end_of_central_dir(entries=3)])
        self.assertEqual(names(lines), [b"known", b"s", b"next"])
        self.assertEqual(descriptors(lines),
                         [b" crc32=00000007; cSize=4294967301; uSize=4294967302; "])
        self.assertIn(b" Zip64 DirSize=9; DirOffs=100000123..10000012C", lines)

    def test_a_24_byte_descriptor_without_a_zip64_block_after_4_gib(self):
        size = GIB4 + 2
        lines = self.walk_poured([streamed(), size, data_descriptor64(7, size, 3), NEXT,
                                  end_of_central_dir()])
        self.assertEqual(names(lines), [b"s", b"next"])
        self.assertEqual(descriptors(lines), [b" crc32=00000007; cSize=4294967298; uSize=3; "])


if __name__ == "__main__":
    unittest.main()
