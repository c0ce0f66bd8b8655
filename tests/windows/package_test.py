"""The Windows package as a user gets it: its files, and zipwalk.exe run from the unpacked
folder, first with the decoder DLLs it ships (the reference ones, or the placeholders when the
build asks for them) and then with other DLLs put in their place."""
import glob
import os
import re
import shutil
import subprocess
import unittest
import zipfile

from harness import DOUBLES, RUNNER, TempDir, listing, read
from zipfixture import Entry, archive

PACKAGE = os.environ.get("ZIPWALK_PACKAGE", "zipwalk-win64.zip")
REFERENCE = os.environ.get("ZIPWALK_PACKAGE_DECODERS", "reference") == "reference"
SOURCE_DIR = os.environ.get("ZIPWALK_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DLLS = ["depmp_corvane64.dll", "dejpg_corvane64.dll"]
EXAMPLES = ["make_archive.py", "same_file.py", "split_output.py"]
FILES = (["zipwalk.exe", *DLLS, "README.txt", "LICENSE.txt"]
         + ["examples/" + name for name in EXAMPLES]
         + (["libjxl_dec.dll"] if REFERENCE else []))
# Everything linked into the program and the DLLs, each with its licence text.
LICENSES = ["README.txt", "gcc-runtime.txt", "mingw-w64-runtime.txt", "libdeflate.txt",
            "liblzma.txt", "libjxl.txt", "libjxl-PATENTS.txt", "brotli.txt", "highway.txt",
            "zlib.txt", "bzip2.txt", "zstd.txt", "isa-l.txt"]


class Package(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        with zipfile.ZipFile(PACKAGE) as z:
            self.names = [n for n in z.namelist() if not n.endswith("/")]
            z.extractall(self.tmp.path)
        self.folder = os.path.join(self.tmp.path, "zipwalk-win64")
        data, self.lines, _ = archive([Entry(b"a.mp3", b"mp3 data", method=94),
                                       Entry(b"b.jpg", b"jpeg data", method=96)])
        self.input = self.tmp.file("in.zip", data)
        self.output = self.tmp.file("out.bin")

    def tearDown(self):
        self.tmp.cleanup()

    def run_unpacked(self, input=None):
        program = os.path.join(self.folder, "zipwalk.exe")
        proc = subprocess.run(RUNNER + [program, "x", input or self.input, self.output],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return proc.returncode, proc.stdout, read(self.output)

    def test_holds_the_program_its_dlls_the_texts_and_the_licences_in_one_folder(self):
        expected = FILES + ["licenses/" + f for f in LICENSES]
        self.assertEqual(sorted(self.names), sorted("zipwalk-win64/" + f for f in expected))
        for name in LICENSES:
            self.assertGreater(os.path.getsize(os.path.join(self.folder, "licenses", name)), 0)
        self.assertIn(b"MIT License", read(os.path.join(self.folder, "LICENSE.txt")))
        for name in EXAMPLES:
            self.assertEqual(read(os.path.join(self.folder, "examples", name)),
                             read(os.path.join(SOURCE_DIR, "tools", name)))

    @unittest.skipUnless(REFERENCE, "the package ships the placeholders")
    def test_decodes_the_sample_archive_to_its_originals_byte_for_byte(self):
        sample = os.path.join(SOURCE_DIR, "samples", "sample.zip")
        originals = sorted(glob.glob(os.path.join(SOURCE_DIR, "samples", "originals", "*")))
        status, _, output = self.run_unpacked(sample)
        self.assertEqual(status, 0)
        self.assertEqual(output, b"".join(read(path) for path in originals))

    def test_the_text_names_the_dlls_and_their_exports_in_windows_line_ends(self):
        text = read(os.path.join(self.folder, "README.txt"))
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
        for word in [b"depmp_corvane64.dll", b"dejpg_corvane64.dll", b"depmp_Decompress",
                     b"dejpg_Decompress", b"0xC0000135"]:
            self.assertIn(word, text)
        statuses = re.search(rb"\r\nExit status\r\n-+\r\n(.*?)\r\n-+\r\n", text, re.S).group(1)
        listed = re.findall(rb"^ {4}(\d+) ", statuses, re.M)
        self.assertEqual(listed, [b"%d" % status for status in range(10)])

    def test_runs_as_shipped_and_skips_entries_it_cannot_decode(self):
        # Entries it cannot decode are skipped, and the status says so.
        self.assertEqual(self.run_unpacked(), (7, listing(*self.lines), b""))

    def test_decodes_with_other_dlls_in_place_of_those_shipped(self):
        for dll in DLLS:
            shutil.copy(os.path.join(DOUBLES, dll), self.folder)
        self.assertEqual(self.run_unpacked(), (0, listing(*self.lines), b"mp3 datajpeg data"))


if __name__ == "__main__":
    unittest.main()
