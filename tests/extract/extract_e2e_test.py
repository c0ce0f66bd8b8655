"""Extract mode on archives that real writers make: Info-ZIP's zip to a file and to a pipe,
bsdtar, 7-Zip (Deflate64 too), Python's zipfile to a file and to an unseekable stream, Zstandard and xz entries
made by their command-line tools, and tools/make_archive.py's methods 94 and 96, with and without
data descriptors. Each extracts to the bytes and names that zipfile reads (the originals where it
cannot), with status 0 and every entry checked; test mode (the null device) decodes the same and
writes nothing; standard input, redirected or a pipe, gives what the file gives. Streamed
archives holding a stored archive, or signatures inside an entry's data, come out whole."""
import hashlib
import io
import os
import subprocess
import sys
import unittest
import zipfile
import zlib

from extraction import NULL_DEVICE, check_files, extract, fingerprints, tree
from harness import TempDir, read
from unseekable import Unseekable
from zipfixture import Entry, archive, data_descriptor

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ORIGINALS = os.path.join(SOURCE_DIR, "samples", "originals")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import make_archive  # noqa: E402

# Set by the build where the reference libraries stand beside the program (not the placeholders).
REFERENCE_DECODERS = os.environ.get("ZIPWALK_REFERENCE_DECODERS") == "1"
SOURCE_TIME = 1549459521  # an odd second: the extended timestamp keeps it, MS-DOS time cannot

METHOD_ZSTD, METHOD_XZ = 93, 95
SIGNATURES = (b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x06\x06", b"PK\x07\x08")


def noise(n, seed):
    return hashlib.shake_256(b"noise-%d" % seed).digest(n)


def some_text(n):
    lines = b"".join(b"line %d: every entry is checked against what its writer stored\n" % i
                     for i in range(n // 40 + 1))
    return lines[:n]


def with_signatures(n, seed):
    """Noise with every record signature in it, and a data descriptor that matches nothing."""
    pieces = [noise(n // 8, seed + i) + sig for i, sig in enumerate(SIGNATURES)]
    return b"".join(pieces) + data_descriptor(0x12345678, 100, 100) + noise(n // 8, seed)


# The files every writer archives (with the folders "sub/deeper" and "sub/empty").
SOURCE_FILES = {
    "text.txt": some_text(200000),  # several input blocks and output windows
    "noise.bin": noise(100000, 1),
    "signatures.bin": with_signatures(40000, 2),
    "empty.txt": b"",
    "sub/deeper/x.txt": b"x" * 1000,
}


def make_sources(folder):
    for name, content in SOURCE_FILES.items():
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (SOURCE_TIME, SOURCE_TIME))
    os.makedirs(os.path.join(folder, "sub", "empty"))


def command_output(command, cwd=None, input=None):
    """What the command writes to standard output: a pipe, which no writer can seek."""
    return subprocess.run(command, cwd=cwd, input=input, stdout=subprocess.PIPE, check=True,
                          stderr=subprocess.PIPE).stdout


def command_file(command, path, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)
    return read(path)


def python_zipfile(src, seekable):
    target = io.BytesIO() if seekable else Unseekable()
    with zipfile.ZipFile(target, "w") as z:
        for method, folder in ((zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflated"),
                               (zipfile.ZIP_BZIP2, "bzip2"), (zipfile.ZIP_LZMA, "lzma")):
            for name in ("text.txt", "noise.bin", "signatures.bin", "empty.txt"):
                z.write(os.path.join(src, name), folder + "/" + name, compress_type=method)
        z.mkdir("folder")
    return bytes(target.getvalue() if seekable else target.data)


# Writers: label -> function of (sources folder, work folder) giving the archive's bytes, and its
# expected files when zipfile cannot read them (None: as zipfile reads them).
def info_zip_to_file(src, work):
    path = os.path.join(work, "info-zip.zip")
    return command_file(["zip", "-q", "-r", path, "."], path, src), None


def info_zip_to_pipe(src, work):
    return command_output(["zip", "-q", "-r", "-", "."], cwd=src), None


def info_zip_pipe_to_pipe(src, work):
    # Read from a pipe too: sizes unknown to the end, so a ZIP64 block and a 24-byte descriptor.
    return command_output(["zip", "-q", "-", "-"], input=SOURCE_FILES["text.txt"]), None


# bsdtar is given the names: given ".", it archives a "./" folder entry and "./" before every name.
def bsdtar_to_file(src, work):
    path = os.path.join(work, "bsdtar.zip")
    return command_file(["bsdtar", "--format", "zip", "-cf", path, *sorted(os.listdir(src))],
                        path, src), None


def bsdtar_to_pipe(src, work):
    return command_output(["bsdtar", "--format", "zip", "-cf", "-", *sorted(os.listdir(src))],
                          cwd=src), None


def seven_zip(method):
    def write(src, work):
        path = os.path.join(work, "7zip-%s.zip" % method)
        return command_file(["7zz", "a", "-tzip", "-mm=" + method, "-bso0", "-bsp0", path, "."],
                            path, src), None
    return write


def deflate64_files():
    """A few MB of text and of binary; the binary's 60 KiB blocks repeat, so that Deflate64's
    back-references reach past deflate's 32 KiB."""
    block = noise(61440, 7)
    return {"text.txt": some_text(3000000),
            "binary.bin": noise(400000, 8) + block * 24 + noise(200000, 9)}


def seven_zip_deflate64(to_pipe):
    """7-Zip's Deflate64 (method 9), to a file with sizes in the headers, or to a pipe, streamed;
    zipfile cannot read it, so the originals are what the entries hold."""
    def write(src, work):
        folder = os.path.join(work, "deflate64-" + ("pipe" if to_pipe else "file"))
        os.mkdir(folder)
        files = deflate64_files()
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        command = ["7zz", "a", "-tzip", "-mm=Deflate64", "-bso0", "-bsp0"]
        if to_pipe:
            data = command_output(command + ["-so", "x.zip", *sorted(files)], cwd=folder)
            assert data[6] & 8, "7-Zip streams what it writes to a pipe"
            return data, files
        path = os.path.join(work, "7zip-deflate64.zip")
        return command_file(command + [path, *sorted(files)], path, folder), files
    return write


def zipfile_to_file(src, work):
    return python_zipfile(src, seekable=True), None


def zipfile_to_stream(src, work):
    return python_zipfile(src, seekable=False), None


def zstd_and_xz(src, work):
    """Entries of methods 93 and 95 made by the zstd and xz commands (zstd from a pipe, so its
    frame gives no size; xz in blocks), each with sizes in its header and streamed."""
    text, other = SOURCE_FILES["text.txt"], SOURCE_FILES["noise.bin"] + SOURCE_FILES["text.txt"]
    cases = [("zstd.txt", text, METHOD_ZSTD, ["zstd", "-q", "-c"]),
             ("zstd-streamed.bin", other, METHOD_ZSTD, ["zstd", "-q", "-c", "-19"]),
             ("xz.txt", text, METHOD_XZ, ["xz", "-c"]),
             ("xz-streamed.bin", other, METHOD_XZ, ["xz", "-c", "-T2", "--block-size=64KiB"])]
    entries = [Entry(name.encode(), command_output(command, input=content), method=method,
                     descriptor="streamed" in name, usize=len(content), crc=zlib.crc32(content))
               for name, content, method, command in cases]
    return archive(entries)[0], {name: content for name, content, _, _ in cases}


def make_archive_tool(data_descriptors):
    def write(src, work):
        cases = [("1-photo.jpg", read(os.path.join(ORIGINALS, "1-photo.jpg")),
                  make_archive.METHOD_JPEG),
                 ("2-tone.mp3", read(os.path.join(ORIGINALS, "2-tone.mp3")),
                  make_archive.METHOD_MP3),
                 ("text.txt", SOURCE_FILES["text.txt"], make_archive.METHOD_MP3),
                 ("deflated.txt", b"deflated " * 100, make_archive.METHOD_DEFLATED)]
        entries = [make_archive.Entry.encode(name, content, method)
                   for name, content, method in cases]
        return (make_archive.build_archive(entries, data_descriptors),
                {name: content for name, content, _ in cases})
    return write


WRITERS = [
    ("Info-ZIP zip to a file", info_zip_to_file),
    ("Info-ZIP zip to a pipe", info_zip_to_pipe),
    ("Info-ZIP zip from a pipe to a pipe", info_zip_pipe_to_pipe),
    ("bsdtar to a file", bsdtar_to_file),
    ("bsdtar to a pipe", bsdtar_to_pipe),
    ("7-Zip deflate", seven_zip("Deflate")),
    ("7-Zip bzip2", seven_zip("BZip2")),
    ("7-Zip LZMA", seven_zip("LZMA")),
    ("7-Zip Deflate64 to a file", seven_zip_deflate64(False)),
    ("7-Zip Deflate64 to a pipe", seven_zip_deflate64(True)),
    ("zipfile to a file", zipfile_to_file),
    ("zipfile to an unseekable stream", zipfile_to_stream),
    ("zstd and xz commands", zstd_and_xz),
]
if REFERENCE_DECODERS:
    WRITERS += [("make_archive.py, methods 94 and 96", make_archive_tool(False)),
                ("make_archive.py with data descriptors", make_archive_tool(True))]


def zipfile_view(data):
    """What Python's zipfile reads: name -> bytes, or None for a folder (no trailing '/')."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {i.filename.rstrip("/"): None if i.is_dir() else z.read(i) for i in z.infolist()}


def with_parents(files):
    """The expected tree: the files and folders, and every folder above them."""
    expected = dict(files)
    for name in files:
        parts = name.split("/")
        for i in range(1, len(parts)):
            expected.setdefault("/".join(parts[:i]), None)
    return expected


def nothing_stored(records, index):
    """The entry at records[index] is streamed and no data descriptor follows it."""
    following = records[index + 1]["record"] if index + 1 < len(records) else None
    return records[index]["flags"] & 8 and following != "data_descriptor"


class RealWriters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        src = os.path.join(cls.tmp.path, "src")
        make_sources(src)
        cls.archives = []
        for label, writer in WRITERS:
            data, expected = writer(src, cls.tmp.path)
            cls.archives.append((label, data, expected or zipfile_view(data)))
        print("\n".join("%s: %d bytes" % (label, len(data)) for label, data, _ in cls.archives),
              file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.work = TempDir()

    def tearDown(self):
        self.work.cleanup()

    def archive_file(self, data):
        return self.work.file("in.zip", data)

    def assert_extracted_whole(self, result, data):
        self.assertEqual((result.status, result.errors), (0, []))
        self.assertEqual((result.summary["whole"], result.summary["input_end"]),
                         (True, len(data)))
        for index, r in enumerate(result.records):
            if r["record"] == "local_header":
                allowed = ("ok", "unchecked") if nothing_stored(result.records, index) else ("ok",)
                self.assertIn(r["verdict"], allowed, r["name_text"])

    def test_each_writer_s_archive_extracts_to_what_zipfile_reads(self):
        for label, data, expected in self.archives:
            with self.subTest(label):
                folder = os.path.join(self.work.path, label)
                result = extract(self, self.archive_file(data), folder)
                self.assert_extracted_whole(result, data)
                self.assertEqual(fingerprints(check_files(self, folder, result)),
                                 fingerprints(with_parents(expected)))
                for e in result.entries:
                    self.assertEqual(e["path"], e["name_text"].rstrip("/"))
                    self.assertNotIn("path_changed", e)

    def test_test_mode_decodes_the_same_and_writes_nothing(self):
        for label, data, _ in self.archives:
            with self.subTest(label):
                case = os.path.join(self.work.path, label)
                os.mkdir(case)
                source = os.path.join(case, "in.zip")
                with open(source, "wb") as f:
                    f.write(data)
                written = extract(self, source, os.path.join(case, "out"))
                before = tree(self.work.path)
                tested = extract(self, source, NULL_DEVICE, cwd=case)
                self.assertEqual(fingerprints(tree(self.work.path)), fingerprints(before))
                self.assertEqual([e["path"] for e in tested.entries], [None] * len(tested.entries))
                outcome = ("verdict", "written", "crc32_computed")
                self.assertEqual([[e.get(k) for k in outcome] for e in tested.entries],
                                 [[e.get(k) for k in outcome] for e in written.entries])
                self.assertEqual(tested.summary, written.summary)

    def test_standard_input_redirected_or_a_pipe_gives_what_the_file_gives(self):
        for label, data, _ in self.archives:
            if "pipe" not in label and "stream" not in label:
                continue
            with self.subTest(label):
                case = os.path.join(self.work.path, label)
                os.mkdir(case)
                source = os.path.join(case, "in.zip")
                with open(source, "wb") as f:
                    f.write(data)
                from_file = extract(self, source, os.path.join(case, "file"))
                files = fingerprints(tree(os.path.join(case, "file")))
                with open(source, "rb") as redirected:
                    ways = [("redirected", dict(stdin=redirected)), ("pipe", dict(input=data))]
                    for way, how in ways:
                        folder = os.path.join(case, way)
                        result = extract(self, "-", folder, **how)
                        self.assertEqual((result.records, result.summary),
                                         (from_file.records, from_file.summary), way)
                        self.assertEqual(fingerprints(tree(folder)), files, way)

    def test_a_stored_archive_inside_a_streamed_one_comes_out_whole(self):
        src = os.path.join(self.work.path, "src")
        make_sources(src)
        inner = {"Info-ZIP streamed jar": command_output(["zip", "-q", "-r", "-", "."], cwd=src),
                 "zipfile streamed jar": python_zipfile(src, seekable=False)}
        for inner_label, jar in inner.items():
            jar_path = self.work.file("inner.jar", jar)
            os.utime(jar_path, (SOURCE_TIME, SOURCE_TIME))
            outer = {
                "zip -0 to a pipe": command_output(["zip", "-q", "-0", "-", "inner.jar"],
                                                   cwd=self.work.path),
                "bsdtar, stored, to a pipe": command_output(
                    ["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
                     "-", "inner.jar"], cwd=self.work.path),
                "zipfile, stored, unseekable": self.zipfile_stored_stream(jar),
            }
            for outer_label, data in outer.items():
                with self.subTest(inner=inner_label, outer=outer_label):
                    folder = os.path.join(self.work.path, inner_label + ", " + outer_label)
                    result = extract(self, self.archive_file(data), folder)
                    self.assert_extracted_whole(result, data)
                    files = fingerprints(check_files(self, folder, result))
                    self.assertEqual(files["inner.jar"], fingerprints({"": jar})[""])
                    self.assertEqual(files, fingerprints(with_parents(zipfile_view(data))))

    @staticmethod
    def zipfile_stored_stream(jar):
        target = Unseekable()
        with zipfile.ZipFile(target, "w") as z:
            z.writestr("inner.jar", jar, compress_type=zipfile.ZIP_STORED)
            z.writestr("after.txt", b"the entry after the jar", compress_type=zipfile.ZIP_STORED)
        return bytes(target.data)

    def test_signatures_inside_a_streamed_entry_s_data_do_not_end_it(self):
        content = with_signatures(20000, 7)
        # Level 0 makes stored blocks: the bytes stand in the deflate stream as they are.
        packer = zlib.compressobj(0, zlib.DEFLATED, -15)
        deflated = packer.compress(content) + packer.flush()
        crc = zlib.crc32(content)
        # A descriptor with the CRC-32 of the bytes before it but not their size.
        near_miss = content + data_descriptor(crc, len(content) + 1, len(content)) + content
        cases = [
            ("deflate of stored blocks", Entry(b"deflated.bin", deflated, method=8,
                                               descriptor=True, usize=len(content), crc=crc),
             content),
            ("stored", Entry(b"stored.bin", content, descriptor=True), content),
            ("stored, a descriptor of the right CRC-32 and a wrong size inside",
             Entry(b"near-miss.bin", near_miss, descriptor=True), near_miss),
        ]
        for label, entry, original in cases:
            with self.subTest(label):
                self.assertIn(b"PK\x03\x04", entry.data)
                data = archive([entry, Entry(b"after.txt", b"the entry after it")])[0]
                folder = os.path.join(self.work.path, label)
                result = extract(self, self.archive_file(data), folder)
                self.assert_extracted_whole(result, data)
                self.assertEqual(fingerprints(check_files(self, folder, result)), fingerprints(
                    {entry.name.decode(): original, "after.txt": b"the entry after it"}))


if __name__ == "__main__":
    unittest.main()
