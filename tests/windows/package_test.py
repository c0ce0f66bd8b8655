"""The Windows package as a user gets it: its files, and zipwalk.exe run from the unpacked
folder, first with the placeholder DLLs it ships and then with other DLLs put in their place."""
import os
import shutil
import subprocess
import unittest
import zipfile

from harness import DOUBLES, RUNNER, TempDir, listing, read
from zipfixture import Entry, archive

PACKAGE = os.environ.get("ZIPWALK_PACKAGE", "zipwalk-win64.zip")
FILES = ["zipwalk.exe", "depmp_corvane64.dll", "dejpg_corvane64.dll", "README.txt"]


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

    def run_unpacked(self):
        program = os.path.join(self.folder, "zipwalk.exe")
        proc = subprocess.run(RUNNER + [program, "x", self.input, self.output],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return proc.returncode, proc.stdout, read(self.output)

    def test_holds_the_program_the_two_dlls_and_the_text_in_one_folder(self):
        self.assertEqual(sorted(self.names), sorted("zipwalk-win64/" + f for f in FILES))

    def test_the_text_names_the_dlls_and_their_exports_in_windows_line_ends(self):
        text = read(os.path.join(self.folder, "README.txt"))
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
        for word in [b"depmp_corvane64.dll", b"dejpg_corvane64.dll", b"depmp_Decompress",
                     b"dejpg_Decompress", b"0xC0000135"]:
            self.assertIn(word, text)

    def test_runs_as_shipped_and_skips_entries_of_both_methods(self):
        self.assertEqual(self.run_unpacked(), (0, listing(*self.lines), b""))

    def test_decodes_once_other_dlls_replace_the_placeholders(self):
        for dll in FILES[1:3]:
            shutil.copy(os.path.join(DOUBLES, dll), self.folder)
        self.assertEqual(self.run_unpacked(), (0, listing(*self.lines), b"mp3 datajpeg data"))


if __name__ == "__main__":
    unittest.main()
