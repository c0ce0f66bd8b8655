"""File names beyond ASCII, as input and as output, in a folder whose name is beyond ASCII too:
the program opens exactly the files named (on Windows through the wide-character API)."""
import os
import unittest

from harness import TempDir, lines_of, read, run, with_doubles
from zipfixture import Entry, archive

# Latin with diacritics, CJK, and a character outside the Basic Multilingual Plane (a surrogate
# pair in UTF-16).
NAMES = ["\u00e4rchiv-\u00df", "\u65e5\u672c\u8a9e", "emoji-\U0001F5DC"]


class FileNames(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.folder = os.path.join(self.tmp.path, "ordner-\u00f1")
        os.makedirs(self.folder)
        self.data, self.lines, self.dump_lines = archive([Entry(b"a.mp3", b"decoded", method=94)])

    def tearDown(self):
        self.tmp.cleanup()

    def test_input_and_output_named_beyond_ascii(self):
        for name in NAMES:
            with self.subTest(name):
                source = os.path.join(self.folder, name + ".zip")
                target = os.path.join(self.folder, name + ".bin")
                with open(source, "wb") as f:
                    f.write(self.data)
                status, out, err = run("x", source, target, env=with_doubles())
                self.assertEqual((status, lines_of(out), err), (0, self.lines, b""))
                self.assertEqual(read(target), b"decoded")
                self.assertIn(name + ".bin", os.listdir(self.folder))

    def test_dump_mode_opens_an_existing_output_named_beyond_ascii(self):
        source = os.path.join(self.folder, NAMES[1] + ".zip")
        target = os.path.join(self.folder, NAMES[2] + ".bin")
        for path, content in ((source, self.data), (target, b"unchanged")):
            with open(path, "wb") as f:
                f.write(content)
        status, out, _ = run("d", source, target)
        self.assertEqual((status, lines_of(out)), (0, self.dump_lines))
        self.assertEqual(read(target), b"unchanged")

    def test_a_missing_input_named_beyond_ascii_is_not_found(self):
        source = os.path.join(self.folder, NAMES[0] + ".zip")
        target = os.path.join(self.folder, NAMES[0] + ".bin")
        self.assertEqual(run("x", source, target)[0], 2)
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()
