"""The walk through the built program: what the scan recognises, what each mode lists, and
archives from real tools and real-world archivers, checked against an independent model."""
import glob
import os
import random
import shutil
import struct
import subprocess
import unittest
import zipfile

from harness import ON_WINDOWS, TempDir, lines_of, listing, read, run, with_doubles
from zipfixture import (Entry, archive, central_header, data_descriptor, end_of_central_dir,
                        local_header)
from zipmodel import descriptor_lines, end_lines, listing_lines, local_lines, walk_model

HERE = os.path.dirname(os.path.abspath(__file__))
REFUSING = with_doubles(depmp="refuse", dejpg="refuse")

# The archive of the worked example: a JPEG-variant entry, a stored entry with a data
# descriptor and a tab in its name, the central directory and the end record.
WORKED_EXAMPLE_ENTRIES = [
    Entry(b"photo.jpg", bytes(range(256)) * 16, method=96, vers=63, crc=0x1C291CA3,
          usize=6144),
    Entry(b"a\tb.txt", b"hello", vers=10, descriptor=True, crc=0x3610A686),
]
WORKED_EXAMPLE_DECODE = listing(
    b"mode=0",
    b" vers=63; flags=0000; method=0060; FileTime=6B2A; FileDate=4E46",
    b" crc32=1C291CA3; cSize=4096; uSize=6144; l_name=9; l_extra=0",
    b' name[] = "photo.jpg"',
    b" vers=10; flags=0008; method=0000; FileTime=6B2A; FileDate=4E46",
    b" crc32=00000000; cSize=0; uSize=0; l_name=7; l_extra=0",
    b' name[] = "a\\x09b.txt"',
    b" crc32=3610A686; cSize=5; uSize=5; ",
    b" DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=2; EntriesInDirectory=2",
    b" DirSize=108; DirOffs=1061..10CD",
)
WORKED_EXAMPLE_DUMP = listing(*[b"mode=1"] + lines_of(WORKED_EXAMPLE_DECODE)[1:7])


class Walk(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.out = self.tmp.file("out.bin", b"")

    def tearDown(self):
        self.tmp.cleanup()

    def walk(self, data, mode="x", env=REFUSING):
        """The listing; the status must be the model's: 7 where a refusing library met an
        entry or a copying one wrote other bytes than those stored, 8 where the input ended
        inside a record or a sized entry's data."""
        status, out, err = run(mode, self.tmp.file("in.zip", data), self.out, env=env)
        expected = walk_model(data, mode == "d").status(refusing=env is REFUSING)
        self.assertEqual((status, err), (expected, b""))
        return lines_of(out)

    def assert_matches_model(self, data, env=REFUSING, what=""):
        for mode, dump in (("d", True), ("x", False)):
            self.assertEqual(self.walk(data, mode, env), listing_lines(data, dump),
                             f"{what} mode {mode}")

    def test_worked_example_in_both_modes(self):
        data, _, _ = archive(WORKED_EXAMPLE_ENTRIES)
        path = self.tmp.file("example.zip", data)
        self.assertEqual(run("x", path, self.out, env=REFUSING)[1], WORKED_EXAMPLE_DECODE)
        self.assertEqual(run("d", path, self.out, env=REFUSING)[1], WORKED_EXAMPLE_DUMP)
        self.assertEqual(read(self.out), b"")

    def test_worked_example_decodes_the_jpeg_variant_entry(self):
        # A copying decoder writes the 4096 stored bytes, not the 6144 whose CRC-32 the header
        # gives: all of them reach the output, and the status says they are not the entry's.
        data, _, _ = archive(WORKED_EXAMPLE_ENTRIES)
        status, out, _ = run("x", self.tmp.file("example.zip", data), self.out,
                             env=with_doubles())
        self.assertEqual((status, out), (7, WORKED_EXAMPLE_DECODE))
        self.assertEqual(read(self.out), bytes(range(256)) * 16)

    def test_where_the_scan_finds_records(self):
        hdr = local_header(name=b"n")
        sig_bytes = b"PK\x03\x04PK\x01\x02PK\x05\x06PK\x07\x08"
        cases = {
            "at the very start": hdr,
            "after a lone 0x50": b"P" + hdr,
            "after junk": b"\x00PK\x03junk" + hdr,
            "split over two input blocks": b"\x00" * 65534 + hdr,
            "back to back": hdr + hdr + data_descriptor(1, 2, 3) + end_of_central_dir(),
            "signature in a name": local_header(name=sig_bytes),
            "signature in an extra field": local_header(extra=sig_bytes) + hdr,
            "signature in a comment": central_header(comment=sig_bytes)
            + end_of_central_dir(comment=sig_bytes) + hdr,
            "signature in skipped data": local_header(csize=len(sig_bytes)) + sig_bytes + hdr,
            "cSize 0, data scanned": local_header(flags=8) + b"ab" + hdr + data_descriptor(5),
            "descriptor without signature": hdr + b"\x01\x00\x00\x00" * 3 + hdr,
            "no signature anywhere": b"PK\x03\x05 PK\x05\x05 K\x03\x04",
            "empty input": b"",
            "cut inside entry data": local_header(csize=1000, name=b"cut") + b"x" * 10,
            "cut after method": hdr[:10],
            "cut inside a name": local_header(name=b"abcdef")[:33],
            "cut inside a descriptor": data_descriptor(0x3610A686)[:6],
            "cut inside an end record": end_of_central_dir(entries=3, dir_size=9)[:14],
        }
        for what, data in cases.items():
            with self.subTest(what):
                self.assert_matches_model(data, what=what)

    def test_central_directory_is_silent_and_descriptors_and_end_show_in_decode_only(self):
        data = central_header(name=b"c") + data_descriptor(7, 8, 9) + end_of_central_dir()
        self.assertEqual(self.walk(data, "d"), [b"mode=1"])
        self.assertEqual(len(self.walk(data, "x")), 1 + 1 + 2)

    def test_signatures_straddling_every_block_boundary_offset(self):
        hdr = local_header(name=b"edge", csize=3) + b"abc"
        for offset in range(65536 - 40, 65536 + 1):
            data = b"\x00" * offset + hdr + hdr
            self.assertEqual(self.walk(data, "d"), listing_lines(data, True), offset)

    def test_scanned_noise_and_every_record_kind_across_a_block_boundary(self):
        # The scan passes over bytes in blocks up to the next 0x50 0x4B pair; noise full of 0x50,
        # 0x4B and near-signatures, cut at each offset around the first block's end, puts a pair,
        # a signature and each kind's fixed fields across that end in turn.
        rng = random.Random(10)
        noise = bytes(rng.choice(b"PK\x01\x03\x05\x07\x00") for _ in range(65536))
        records = (central_header(name=b"c", comment=b"PK") + data_descriptor(1, 2, 3)
                   + end_of_central_dir(entries=1, dir_size=2) + local_header(name=b"l"))
        for offset in range(65536 - 60, 65536 + 1):
            data = noise[:offset] + records
            self.assertEqual(self.walk(data, "x"), listing_lines(data, False), offset)

    def test_archives_of_real_tools(self):
        src = self.tmp.file("src")
        os.makedirs(src)
        for name, content in [("a.txt", b"alpha\n" * 1000), ("b.bin", os.urandom(70000)),
                              ("empty", b""), ("caf\u00e9 tab\t.txt", b"plain")]:
            with open(os.path.join(src, name), "wb") as f:
                f.write(content)
        made = []
        info_zip = shutil.which("zip")
        if info_zip:
            made.append(self.tmp.file("zip.zip"))
            subprocess.run([info_zip, "-q", "-r", made[-1], "."], cwd=src, check=True)
            made.append(self.tmp.file("zip-pipe.zip"))
            with open(made[-1], "wb") as f:  # zip to a pipe writes data descriptors
                p = subprocess.Popen([info_zip, "-q", "-r", "-", "."], cwd=src,
                                     stdout=subprocess.PIPE)
                f.write(p.stdout.read())
                self.assertEqual(p.wait(), 0)
        for compression in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            made.append(self.tmp.file(f"python-{compression}.zip"))
            with zipfile.ZipFile(made[-1], "w", compression) as z:
                for name in sorted(os.listdir(src)):
                    z.write(os.path.join(src, name), name)
        for path in made:
            data = read(path)
            with self.subTest(os.path.basename(path)):
                self.assertEqual(self.walk(data, "x"), independent_listing(path))
                self.assert_matches_model(data)

    def test_real_world_archives(self):
        samples = sorted(glob.glob(os.path.join(HERE, "real_world", "*.zip")))
        self.assertTrue(samples)
        for path in samples:
            with self.subTest(os.path.basename(path)):
                self.assert_matches_model(read(path))

    @unittest.skipIf(ON_WINDOWS, "/dev/stdin is a Unix path")
    def test_on_a_pipe(self):
        data, decode_lines, _ = archive(WORKED_EXAMPLE_ENTRIES * 30)
        status, out, _ = run("x", "/dev/stdin", self.out, env=REFUSING, input=data)
        self.assertEqual((status, lines_of(out)), (7, decode_lines))

    def assert_copying_decoders_match_model(self, data, what):
        """Decoders that copy take what a skip would, or a streamed entry's bytes up to the next
        record signature, which the scan would pass over: the listing is the model's still,
        and the output what the model says they copy."""
        copying = with_doubles(depmp="take=3,give=2", dejpg="take=3,give=2")
        model = walk_model(data, False)
        self.assertEqual(self.walk(data, "x", copying), model.lines, what)
        self.assertEqual(read(self.out), model.output, what)

    def test_every_truncation_and_random_bytes(self):
        data, _, _ = archive(WORKED_EXAMPLE_ENTRIES[1:] + [
            Entry(b"x", b"PK\x05\x06" * 3), Entry(b"m", b"PK\x07\x08", method=94),
            Entry(b"s", b"streamed PK\x03", method=96, descriptor=True)])
        for cut in range(len(data) + 1):
            self.assert_matches_model(data[:cut], what=f"cut at {cut}")
            self.assert_copying_decoders_match_model(data[:cut], f"cut at {cut}")
        rng = random.Random(7)
        for n in range(40):
            junk = bytes(rng.choice(b"PK\x01\x02\x03\x04\x05\x06\x07\x08\x00\xff^`")
                         for _ in range(rng.randrange(1, 3000)))
            self.assert_matches_model(junk, what=f"random {n}")
            self.assert_copying_decoders_match_model(junk, f"random {n}")


def independent_listing(path):
    """The decode-mode listing of a well-formed archive, from its central directory and
    local headers rather than by a scan: what a correct walk must find."""
    data = read(path)
    lines = [b"mode=0"]
    with zipfile.ZipFile(path) as z:
        for info in sorted(z.infolist(), key=lambda i: i.header_offset):
            at = info.header_offset
            fields = struct.unpack_from("<IHHHHHIIIHH", data, at)
            name = data[at + 30:at + 30 + fields[9]]
            lines += local_lines(*fields[1:9], name, fields[10])
            end = at + 30 + fields[9] + fields[10] + info.compress_size
            if fields[2] & 8 and data[end:end + 4] == b"PK\x07\x08":
                lines += descriptor_lines(*struct.unpack_from("<III", data, end + 4))
    eocd = data.rindex(b"PK\x05\x06")
    lines += end_lines(*struct.unpack_from("<HHHHII", data, eocd + 4))
    return lines


if __name__ == "__main__":
    unittest.main()
