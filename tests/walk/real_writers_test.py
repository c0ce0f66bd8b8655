"""Archives from the ZIP writers people use, made here by the writers themselves in the modes
that change the stream: to a file, to a pipe, from standard input, forced ZIP64, split into
segments. Every entry of the central directory must be listed, in order, with its descriptor's
sizes where it has one, and the end records after them."""
import io
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

from harness import PROGRAM, RUNNER, TempDir, lines_of, read, run, with_doubles
from unseekable import Unseekable
from zipmodel import listing_lines

REFUSING = with_doubles(depmp="refuse", dejpg="refuse")
FILES = [("a.txt", b"alpha\n" * 2000), ("b.bin", os.urandom(70000)), ("empty", b""),
         ("one", b"1")]


def shell(command, cwd, output=None):
    """Runs a shell command line in cwd, its standard output through a pipe into output."""
    with open(output, "wb") if output else open(os.devnull, "wb") as out:
        subprocess.run(["sh", "-c", command], cwd=cwd, stdout=out, check=True,
                       stderr=subprocess.DEVNULL)


def python_archive(path, streamed):
    target = Unseekable() if streamed else path
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in FILES:
            with z.open(name, "w", force_zip64=True) as f:
                f.write(content)
        z.writestr("small", b"written whole")
    if streamed:
        with open(path, "wb") as f:
            f.write(target.data)


def entry_data_spans(data):
    """Where each entry's data lies, for the local headers of an archive (from its central
    directory, which the walk never reads first)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        spans = []
        for info in z.infolist():
            at = info.header_offset
            l_name, l_extra = int.from_bytes(data[at + 26:at + 28], "little"), \
                int.from_bytes(data[at + 28:at + 30], "little")
            start = at + 30 + l_name + l_extra
            if info.compress_size > 0:
                spans.append((start, start + info.compress_size))
        return spans


def names_of(lines):
    return [l[len(b' name[] = "'):-1] for l in lines if l.startswith(b" name[] = ")]


def descriptors_of(lines):
    return [l for l in lines if l.startswith(b" crc32=") and b"l_name" not in l]


class RealWriters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        src = cls.src = cls.tmp.file("src")
        os.makedirs(src)
        for name, content in FILES:
            with open(os.path.join(src, name), "wb") as f:
                f.write(content)
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.write(os.urandom(300000))
        cls.made = {}  # name: (path, the entry names in order, or None to ask the directory)

        def make(name, command, to_pipe=True, names=None):
            path = cls.tmp.file(name)
            shell(command, src, path if to_pipe else None)
            cls.made[name] = (path, names)

        files = " ".join(n for n, _ in FILES)
        if shutil.which("zip"):
            make("zip-stdin-to-pipe.zip", "printf 'hello\\n' | zip -q - - | cat")
            make("zip-stdin-to-file.zip", f"printf 'hello\\n' | zip -q {cls.tmp.path}/zs.zip -"
                 f" && cat {cls.tmp.path}/zs.zip")
            make("zip-to-pipe.zip", f"zip -q - {files} | cat")
            make("zip-fz-to-file.zip", f"zip -q -fz {cls.tmp.path}/fz.zip {files}"
                 f" && cat {cls.tmp.path}/fz.zip")
            make("zip-fz-to-pipe.zip", f"zip -q -fz - {files} | cat")
            # Segments of a split archive, concatenated: the first opens with the marker.
            make("zip-split-concatenated.zip",
                 f"zip -q -s 100k {cls.tmp.path}/sp.zip a.txt big.bin && "
                 f"cat {cls.tmp.path}/sp.z01 {cls.tmp.path}/sp.z02 {cls.tmp.path}/sp.z03 "
                 f"{cls.tmp.path}/sp.zip 2>/dev/null || true",
                 names=[b"a.txt", b"big.bin"])
        for streamed in (False, True):
            name = "python-zip64-to-%s.zip" % ("stream" if streamed else "file")
            python_archive(cls.tmp.file(name), streamed)
            cls.made[name] = (cls.tmp.file(name), None)
        if shutil.which("bsdtar"):
            make("bsdtar-zip64-to-file.zip",
                 f"bsdtar --format zip --options zip:zip64 -cf {cls.tmp.path}/bt.zip {files}"
                 f" && cat {cls.tmp.path}/bt.zip")
            make("bsdtar-zip64-to-pipe.zip", f"bsdtar --format zip --options zip:zip64 -cf - {files}")
            make("bsdtar-to-pipe.zip", f"bsdtar --format zip -cf - {files}")
        if shutil.which("7zz"):
            make("7zip-stdin.zip", f"cat a.txt | 7zz a -si -tzip {cls.tmp.path}/7si.zip"
                 f" >/dev/null && cat {cls.tmp.path}/7si.zip")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_writers_are_there(self):
        # make test installs them all; elsewhere a missing writer only narrows the next test.
        if os.environ.get("CI"):
            for tool in ("zip", "bsdtar", "7zz"):
                self.assertTrue(shutil.which(tool), tool)

    def test_every_entry_its_descriptor_and_the_end_records_are_listed(self):
        out = self.tmp.file("out.bin", b"")
        for name, (path, expected_names) in sorted(self.made.items()):
            data = read(path)
            with self.subTest(name):
                status, listing, err = run("x", path, out, env=REFUSING)
                self.assertEqual((status, err), (0, b""))
                lines = lines_of(listing)
                self.assertEqual(lines, listing_lines(data, False))
                if expected_names is not None:
                    self.assertEqual(names_of(lines), expected_names)
                    self.assertIn(b"PK\x07\x08", data[:4])
                    continue
                with zipfile.ZipFile(path) as z:
                    entries = sorted(z.infolist(), key=lambda i: i.header_offset)
                self.assertEqual(names_of(lines), [e.filename.encode() for e in entries])
                self.assertEqual(descriptors_of(lines), [
                    b" crc32=%08X; cSize=%d; uSize=%d; " % (e.CRC, e.compress_size, e.file_size)
                    for e in entries if e.flag_bits & 8])
                count = len(entries)
                self.assertIn(b" DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=%d; "
                              b"EntriesInDirectory=%d" % (count, count), lines)
                has_zip64_end = b"PK\x06\x07" in data
                self.assertEqual(
                    b" Zip64 DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=%d; "
                    b"EntriesInDirectory=%d" % (count, count) in lines, has_zip64_end)

    def test_a_streamed_archive_cut_inside_its_entries_is_never_whole(self):
        """Cut downloads of archives written to a pipe: 8 in both modes, from a file and from a
        pipe, wherever in an entry's data the cut falls."""
        out = self.tmp.file("cut.out", b"")
        streamed = [n for n in ("zip-to-pipe.zip", "python-zip64-to-stream.zip")
                    if n in self.made]
        made_here = self.tmp.file("make-archive-descriptors.zip")
        tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
        subprocess.run([sys.executable, os.path.join(tools, "make_archive.py"),
                        "--data-descriptors", made_here, os.path.join(self.src, "a.txt"),
                        os.path.join(self.src, "one")], check=True, stdout=subprocess.DEVNULL)
        archives = [(n, read(self.made[n][0]), REFUSING) for n in streamed]
        # Its entries are of methods 94 and 96: copying decoders keep them decoded, so the cut
        # alone decides.
        archives.append(("make_archive.py --data-descriptors", read(made_here),
                         with_doubles()))
        for name, data, env in archives:
            spans = entry_data_spans(data)
            self.assertTrue(spans, name)
            cuts = sorted({start + (end - start) * k // 10 for start, end in spans
                           for k in range(10)})[:10]
            for cut in cuts:
                for mode in ("d", "x"):
                    with self.subTest(name, cut=cut, mode=mode):
                        status, _, _ = run(mode, self.tmp.file("cut.zip", data[:cut]), out,
                                           env=env)
                        self.assertEqual(status, 8)
                        status, _, _ = run(mode, "-", out, env=env, input=data[:cut])
                        self.assertEqual(status, 8)

    @unittest.skipIf(RUNNER or not shutil.which("zip"), "a 4 GiB pipe, natively")
    def test_an_entry_of_4_gib_from_a_pipe_into_a_pipe(self):
        size = (1 << 32) + 10
        out = self.tmp.file("big.out", b"")
        writer = subprocess.Popen(["sh", "-c", f"head -c {size} /dev/zero | zip -q -1 - -"],
                                  stdout=subprocess.PIPE)
        walk = subprocess.run(RUNNER + [PROGRAM, "x", "-", out], stdin=writer.stdout,
                              stdout=subprocess.PIPE, env=REFUSING)
        writer.stdout.close()
        self.assertEqual((writer.wait(), walk.returncode), (0, 0))
        lines = lines_of(walk.stdout)
        self.assertEqual(names_of(lines), [b"-"])
        self.assertEqual(len(descriptors_of(lines)), 1)
        self.assertTrue(descriptors_of(lines)[0].endswith(b"; uSize=%d; " % size), lines)
        self.assertTrue(lines[-1].startswith(b" DirSize="), lines[-4:])


if __name__ == "__main__":
    unittest.main()
