"""tools/same_file.py, the rule by which make_archive.py and split_output.py tell names that
would be one file: what NTFS and APFS take for one name, and the numbers that keep names apart."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import same_file  # noqa: E402


class Rule(unittest.TestCase):
    def test_which_names_are_one_file(self):
        cases = [
            ("A.txt", "a.txt", True),
            ("\u00c4.jpg", "\u00e4.jpg", True),
            # Composed and decomposed: one name where the file system normalises.
            ("\u00e9t\u00e9", "e\u0301te\u0301", True),
            ("\u00c9T\u00c9", "e\u0301te\u0301", True),
            ("\u03c3", "\u03a3", True),
            # Final sigma upper-cases to the one code point capital sigma.
            ("\u03c2", "\u03a3", True),
            ("\u03c2", "\u03c3", True),
            # Upper cases of more than one code point are not taken: these stay themselves.
            ("stra\u00dfe.txt", "strasse.txt", False),
            ("STRA\u00dfE", "STRASSE", False),
            ("\ufb01le", "file", False),
            ("\ufb01le", "FILE", False),
            ("a.txt", "a.txt ", False),
            ("a/b", "A/B", True),
        ]
        for first, second, one_file in cases:
            with self.subTest(first=first, second=second):
                self.assertEqual(same_file.key(first) == same_file.key(second), one_file)

    def test_a_number_goes_before_the_last_extension(self):
        cases = [("a.txt", 2, "a (2).txt"), ("archive.tar.gz", 2, "archive.tar (2).gz"),
                 ("noext", 3, "noext (3)"), (".hidden", 2, ".hidden (2)"),
                 (".hidden.txt", 2, ".hidden (2).txt"), ("A.TXT", 10, "A (10).TXT")]
        for name, n, numbered in cases:
            with self.subTest(name=name):
                self.assertEqual(same_file.numbered(name, n), numbered)


class Tree(unittest.TestCase):
    def test_what_holds_a_place(self):
        tree = same_file.Tree()
        tree.add(["x", "a.txt"], "first")
        tree.add(["b"], "second")
        cases = [(["X", "A.TXT"], "first"), (["x"], "first"), (["X"], "first"),
                 (["b", "c"], "second"), (["B"], "second"), (["x", "b"], None),
                 (["b.txt"], None), (["y", "a.txt"], None)]
        for path, holder in cases:
            with self.subTest(path=path):
                self.assertEqual(tree.holder(path), holder)

    def test_names_that_are_taken_are_numbered_in_the_order_added(self):
        cases = [
            ("the same name", ["a.txt", "a.txt", "a.txt"], ["a.txt", "a (2).txt", "a (3).txt"]),
            ("one name where case does not count", ["a.txt", "A.txt"], ["a.txt", "A (2).txt"]),
            ("a number that an entry already has", ["a.txt", "a (2).txt", "a.txt"],
             ["a.txt", "a (2).txt", "a (3).txt"]),
            ("the same path", ["x/a.txt", "X/A.txt"], ["x/a.txt", "X/A (2).txt"]),
            ("a file where a folder is", ["x/a.txt", "x"], ["x/a.txt", "x (2)"]),
            ("a folder where a file is", ["x", "x/a.txt", "x/b.txt"],
             ["x", "x (2)/a.txt", "x (2)/b.txt"]),
            ("one folder under two spellings", ["x/a.txt", "X/b.txt"], ["x/a.txt", "X/b.txt"]),
            ("no two alike", ["a.txt", "a.txt.gz", "b/a.txt"], ["a.txt", "a.txt.gz", "b/a.txt"]),
        ]
        for what, names, placed in cases:
            with self.subTest(what):
                tree = same_file.Tree()
                self.assertEqual(["/".join(tree.add_apart(same_file.parts(name), index))
                                  for index, name in enumerate(names)], placed)

    def test_both_separators_make_folders(self):
        self.assertEqual(same_file.parts("a\\b/c"), ["a", "b", "c"])


if __name__ == "__main__":
    unittest.main()
