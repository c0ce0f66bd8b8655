"""The rescue: where a length lied, no intact local header after it is lost. A table of lies,
each in a stored, a deflated and a streamed entry, from a file and from a pipe; the damage of
real cases on archives that real writers made; archives stored whole inside an entry, which
check out and so are never searched; and a pipe's bytes further back than its replay holds."""
import os
import random
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from extraction import check_files, extract
from harness import TempDir
from unseekable import Unseekable
from zipfixture import central_header, data_descriptor, end_of_central_dir, local_header

MiB = 1 << 20
LYING_SIZE = 3102670848  # a cSize as the damage left it, in a file of a few megabytes


def deflated(content):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return packer.compress(content) + packer.flush()


def text(label, n):
    return b"".join(b"%s line %d\n" % (label, i) for i in range(n))


def laid_out(entries):
    """An archive of (name, content, form) entries, form "stored", "deflated" or "streamed"
    (deflated, its sizes in a descriptor after its data), with its central directory; and each
    entry's local header offset, by name."""
    out, central, offsets = bytearray(), bytearray(), {}
    for name, content, form in entries:
        data = content if form == "stored" else deflated(content)
        crc, method = zlib.crc32(content), 0 if form == "stored" else 8
        fields = dict(method=method, time=0x6B2A, date=0x4E46, crc=crc, csize=len(data),
                      usize=len(content), name=name)
        offsets[name] = len(out)
        central += central_header(offset=len(out), flags=8 if form == "streamed" else 0, **fields)
        if form == "streamed":
            out += local_header(flags=8, method=8, time=0x6B2A, date=0x4E46, name=name)
            out += data + data_descriptor(crc, len(data), len(content))
        else:
            out += local_header(**fields) + data
    n = len(entries)
    out += central + end_of_central_dir(entries_on_disk=n, entries=n, dir_size=len(central),
                                        dir_offset=len(out))
    return bytes(out), offsets


def put(field, fmt, value):
    """A lie written over one field of the header at offset."""
    def lie(data, offset):
        data = bytearray(data)
        struct.pack_into(fmt, data, offset + field, value(struct.unpack_from(fmt, data,
                                                                              offset + field)[0]))
        return bytes(data)
    return lie


JUNK_BEFORE_HEADER = 20000


def junk_before(data, offset):
    """50 KB of junk in front of the header, holding one local header whose name and extra
    field run over everything after it, the end of input included, and whose size is larger."""
    noise = bytes(b for b in random.Random(35).randbytes(60000) if b != 0x50)[:50000]
    fake = local_header(method=8, crc=1, csize=130000000, usize=1, l_name=40000, l_extra=46000)
    return (data[:offset] + noise[:JUNK_BEFORE_HEADER] + fake + noise[JUNK_BEFORE_HEADER:] +
            data[offset:])


# (the lie, how it is made, where the lying header stands from the entry's, whether the entry
# still comes out)
LIES = [
    ("cSize too large", put(18, "<I", lambda v: LYING_SIZE), 0, False),
    ("cSize too small", put(18, "<I", lambda v: max(v // 2, 3)), 0, False),
    ("l_name too large", put(26, "<H", lambda v: v + 300), 0, False),
    ("l_extra too large", put(28, "<H", lambda v: v + 300), 0, False),
    ("a header inside junk in front", junk_before, JUNK_BEFORE_HEADER, True),
    ("the method garbled", put(8, "<H", lambda v: 1234), 0, False),
    ("flag bit 3 flipped", put(6, "<H", lambda v: v ^ 8), 0, False),
]
FORMS = ("stored", "deflated", "streamed")
AFTER = [
    (b"after-stored.bin", bytes(range(256)) * 20, "stored"),
    (b"after-deflated.txt", text(b"after, deflated", 300), "deflated"),
    (b"after-streamed.txt", text(b"after, streamed", 300), "streamed"),
]


class Rescue(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.addCleanup(self.tmp.cleanup)
        self.runs = 0

    def extract_both_ways(self, data):
        """The extraction from a file and from a pipe: (result, the folder's tree) of each."""
        path = self.tmp.file("in%d.zip" % self.runs, data)
        done = []
        for source, how in ((path, {}), ("-", {"input": data})):
            self.runs += 1
            folder = os.path.join(self.tmp.path, "out%d" % self.runs)
            result = extract(self, source, folder, **how)
            done.append((result, check_files(self, folder, result)))
        return done

    def assert_out_whole(self, result, files, entries):
        for name, content in entries:
            lines = [e for e in result.entries if e["name_text"] == name.decode()]
            self.assertEqual([e["verdict"] for e in lines], ["ok"], name)
            self.assertEqual(files[name.decode()], content, name)

    def test_every_entry_after_a_lie_comes_out(self):
        for lie, make, lie_at, told_comes_out in LIES:
            for form in FORMS:
                with self.subTest(lie=lie, form=form):
                    told = (b"told.txt", text(b"the entry lied of", 200), form)
                    entries = [(b"before.txt", b"before\n" * 40, "stored"), told] + AFTER
                    data, offsets = laid_out(entries)
                    damaged = make(data, offsets[b"told.txt"])
                    wanted = [(e[0], e[1]) for e in entries if e[0] != b"told.txt" or
                              told_comes_out]
                    for result, files in self.extract_both_ways(damaged):
                        self.assertIn(offsets[b"told.txt"] + lie_at,
                                      [e["offset"] for e in result.entries], "named")
                        self.assert_out_whole(result, files, wanted)

    def test_an_archive_stored_inside_an_entry_comes_out_as_one_file(self):
        inner = self.zipped({"a.txt": b"inner a\n" * 50, "b/c.txt": b"inner c\n" * 70})
        sized = self.zipped({"inner.zip": inner, "z.txt": b"z\n"}, zipfile.ZIP_STORED)
        streamed = self.zipped({"lib.jar": inner, "z.txt": b"z\n"}, zipfile.ZIP_STORED,
                               to_pipe=True)
        for what, data in (("sized", sized), ("streamed", streamed)):
            for result, files in self.extract_both_ways(data):
                with self.subTest(what):
                    self.assertEqual(len(result.entries), 2)
                    self.assertEqual(files[result.entries[0]["path"]], inner)
                    self.assertNotIn("rescued", result.summary)

    def zipped(self, files, method=zipfile.ZIP_DEFLATED, to_pipe=False):
        stream = Unseekable() if to_pipe else None
        path = self.tmp.file("made%d.zip" % len(os.listdir(self.tmp.path)))
        with zipfile.ZipFile(stream or path, "w", method) as z:
            for name, content in files.items():
                z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), content)
        if to_pipe:
            return bytes(stream.data)
        with open(path, "rb") as f:
            return f.read()

    def test_a_pipe_is_searched_as_far_back_as_its_replay_holds(self):
        # A stored entry of 20 MiB whose CRC-32 lied, holding a stored archive near its start
        # and another near its end: a file is searched from the start, a pipe from 16 MiB back.
        noise = random.Random(7).randbytes(20 * MiB)
        early = self.zipped({"early.txt": b"early\n" * 10}, zipfile.ZIP_STORED)
        late = self.zipped({"late.txt": b"late\n" * 10}, zipfile.ZIP_STORED)
        content = (noise[:MiB] + early + noise[MiB:19 * MiB] + late + noise[19 * MiB:])
        data = laid_out([(b"big.bin", content, "stored")])[0]
        data = put(14, "<I", lambda v: v ^ 1)(data, 0)
        (from_file, _), (from_pipe, _) = self.extract_both_ways(data)
        names = lambda r: [e["name_text"] for e in r.entries if e.get("found_by") == "rescue"]
        self.assertEqual(names(from_file), ["early.txt", "late.txt"])
        self.assertNotIn("bytes_not_searched", from_file.summary)
        self.assertEqual(names(from_pipe), ["late.txt"])
        lost = from_pipe.summary["bytes_not_searched"]
        self.assertTrue(len(data) - 16 * MiB - 2 * 65536 < lost < len(data) - 16 * MiB, lost)
        self.assertEqual(from_pipe.status, 7)


def tree_of_files(root, count, seed):
    """count files under root in a few folders: text of many sizes, some incompressible."""
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        path = os.path.join(root, "d%d" % (i % 7), "f%03d.%s" % (i, "bin" if i % 5 == 0 else "txt"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randrange(100, 3000)) if i % 5 == 0
                    else text(b"file %d" % i, rng.randrange(1, 200)))
        paths.append(os.path.relpath(path, root))
    return paths


class RealWriters(unittest.TestCase):
    """The damage of four cases met in the field, on archives that real writers made."""

    def setUp(self):
        self.tmp = TempDir()
        self.addCleanup(self.tmp.cleanup)
        self.root = os.path.join(self.tmp.path, "tree")

    def header_offsets(self, data):
        with zipfile.ZipFile(self.tmp.file("read.zip", data)) as z:
            return [(i.filename, i.header_offset, i.compress_size) for i in z.infolist()]

    def check_all_but(self, data, damaged, expected_names, lost=()):
        """Every entry but those damaged comes out whole, from a file and from a pipe, with the
        central directory and the end record after them; a damaged one is named. From a file,
        the directory's second look gets the damaged ones out too, but those whose bytes are
        lost."""
        path = self.tmp.file("damaged.zip", data)
        for source, how in ((path, {}), ("-", {"input": data})):
            with self.subTest(source=source):
                result = extract(self, source, os.devnull, **how)
                ok = [e["name_text"] for e in result.entries if e["verdict"] == "ok"]
                left_out = lost if source == path else damaged
                self.assertEqual(sorted(ok), sorted(n for n in expected_names if n not in left_out))
                for offset in damaged.values():
                    self.assertIn(offset, [e["offset"] for e in result.entries])
                kinds = [r["record"] for r in result.records if r.get("found_by") != "directory"]
                self.assertEqual(kinds.count("central_header"), len(expected_names))
                self.assertEqual(kinds[-1], "end_of_central_dir")

    @unittest.skipUnless(shutil.which("zip"), "Info-ZIP zip")
    def test_a_size_and_a_name_length_that_lied(self):
        names = tree_of_files(self.root, 300, 1)
        out = os.path.join(self.tmp.path, "infozip.zip")
        subprocess.run(["zip", "-q", "-X", out] + names, cwd=self.root, check=True)
        with open(out, "rb") as f:
            data = bytearray(f.read())
        name, offset, _ = self.header_offsets(data)[120]
        struct.pack_into("<I", data, offset + 18, LYING_SIZE)
        struct.pack_into("<H", data, offset + 26, len(name) + 9)
        self.check_all_but(bytes(data), {name: offset}, names)

    def test_a_name_length_that_holds_the_next_headers(self):
        files = {"n%03d.txt" % i: b"%d\n" % i * (i % 40 + 1) for i in range(500)}
        path = self.tmp.file("py.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, content in files.items():
                z.writestr(name, content)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        name, offset, _ = self.header_offsets(data)[10]
        struct.pack_into("<H", data, offset + 26, 29286)
        self.check_all_but(bytes(data), {name: offset}, list(files))

    def test_junk_in_front_holding_one_header(self):
        rng = random.Random(3)
        files = {"j%02d.bin" % i: rng.randbytes(8000) for i in range(24)}
        path = self.tmp.file("py.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, content in files.items():
                z.writestr(name, content)
        with open(path, "rb") as f:
            archive = f.read()
        noise = bytes(b for b in rng.randbytes(60000) if b != 0x50)[:50000]
        fake = local_header(method=8, crc=1, csize=130000000, usize=1, l_name=40000,
                            l_extra=46000)
        data = noise[:10000] + fake + noise[10000:] + archive
        self.check_all_but(data, {"fake": 10000}, list(files))

    @unittest.skipUnless(shutil.which("zip"), "Info-ZIP zip")
    def test_bytes_lost_from_a_streamed_entry(self):
        names = tree_of_files(self.root, 30, 2)
        made = subprocess.run(["zip", "-q", "-X", "-"] + names, cwd=self.root, check=True,
                              stdout=subprocess.PIPE).stdout
        entries = self.header_offsets(made)
        self.assertTrue(struct.unpack_from("<H", made, 6)[0] & 8, "zip - streams")
        name, offset, size = next(e for e in entries[5:] if e[0].endswith(".txt") and e[2] > 200)
        data_start = offset + 30 + len(name) + struct.unpack_from("<H", made, offset + 28)[0]
        # Near the end of its data: its decoder runs on into the next entry's header.
        cut_at = data_start + size - 10
        data = made[:cut_at] + made[cut_at + 7:]
        self.check_all_but(data, {name: offset}, names, lost=(name,))


if __name__ == "__main__":
    unittest.main()
