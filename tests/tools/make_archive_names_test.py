"""tools/make_archive.py, run as a user runs it: it refuses, before it encodes or writes
anything, entries whose names would be one file once the archive is split (by the rule of
tools/same_file.py, which the splitting script shares)."""
import os
import subprocess
import sys
import unittest

from harness import TempDir, read

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(SOURCE_DIR, "tools", "make_archive.py")


class MakeArchive(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.archive = self.tmp.file("made.zip")

    def tearDown(self):
        self.tmp.cleanup()

    def make(self, *args, files=()):
        """Runs the script in the test's folder, on files made there first; no encoder can
        run, so a refusal comes before any encoding."""
        for name in files:
            os.makedirs(os.path.join(self.tmp.path, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(self.tmp.path, name), "wb") as f:
                f.write(name.encode())
        env = dict(os.environ, XZ=os.path.join(self.tmp.path, "no-xz"),
                   CJXL=os.path.join(self.tmp.path, "no-cjxl"))
        proc = subprocess.run([sys.executable, SCRIPT, *args, self.archive, *files],
                              cwd=self.tmp.path, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        return proc.returncode, proc.stderr

    def test_names_that_would_be_one_file_are_refused_before_anything_is_written(self):
        cases = [
            ((), ["x/a.mp3", "y/a.mp3"], "x/a.mp3 and y/a.mp3 would be entries named a.mp3 "
                                         "and a.mp3"),
            ((), ["A.mp3", "a.mp3"], "entries named A.mp3 and a.mp3"),
            ((), ["\u00c4.txt", "x/\u00e4.txt"], "entries named \u00c4.txt and \u00e4.txt"),
            ((), ["\u00e9.txt", "e\u0301.txt"], "entries named \u00e9.txt and e\u0301.txt"),
            ((), ["\u03c3.txt", "\u03c2.txt"], "entries named \u03c3.txt and \u03c2.txt"),
            (("--keep-paths",), ["b.txt", "x/b.txt", "X/b.txt"], "x/b.txt and X/b.txt"),
            (("--keep-paths",), ["D", "d/e"], "entries named D and d/e"),
        ]
        for options, files, words in cases:
            with self.subTest(files=files):
                self.tearDown()
                self.setUp()
                status, err = self.make(*options, files=files)
                self.assertEqual(status, 1)
                self.assertIn(words, err)
                self.assertFalse(os.path.exists(self.archive))

    def test_names_that_are_two_files_are_no_clash(self):
        cases = [
            ("paths kept apart by their folders", ["x/a.txt", "y/a.txt", "x/b/c.txt"]),
            # Upper cases of more than one code point do not count.
            ("\u00df and ss", ["stra\u00dfe.txt", "strasse.txt"]),
            ("\ufb01 and fi", ["\ufb01le", "file"]),
        ]
        for what, files in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                status, err = self.make("--keep-paths", "--others", "stored", files=files)
                self.assertEqual((status, err), (0, ""))
                made = read(self.archive)
                for name in files:
                    # A local header's name, after its l_extra of 0, and then the file's
                    # content, which is its path.
                    self.assertEqual(made.count(b"\x00\x00" + name.encode() * 2), 1)


if __name__ == "__main__":
    unittest.main()
