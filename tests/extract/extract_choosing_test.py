"""Extract mode's patterns and exclusions: the entries chosen come out, and only they; every
other entry is walked as before, its record in the manifest as before, as skipped; a pattern
that matches nothing is named and gives 7. Into a folder, in test mode and from a pipe."""
import unittest
import zlib

from extraction import NULL_DEVICE, check_files, extract, stored_archive
from harness import TempDir
from zipfixture import Entry, archive


def deflated(content):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return packer.compress(content) + packer.flush()


# A stored archive inside a streamed stored entry: walked without finding its end by its
# descriptor, its records would be taken for the outer archive's.
INNER = stored_archive([(b"inner.txt", b"inside the inner archive\n")])
CONTENTS = {
    "readme.txt": b"read me\n",
    "docs/": b"",
    "docs/a.txt": b"a, deflated\n" * 40,
    "docs/sub/b.md": b"b, deflated and streamed\n" * 40,
    "src/main.c": b"int main(void) { return 0; }\n",
    "src/main.o": b"\x7fELF object\n",
    "-dash.txt": b"a name that looks like an option\n",
    "caf\u00e9.txt": b"a name of two-byte characters\n",
    "[x].txt": b"brackets in a name\n",
    "inner.zip": INNER,
    "old.bin": b"\x00" * 20,  # method 9: no decoder
}
DECODED = set(CONTENTS) - {"old.bin"}


def fixture():
    entries = []
    for name, content in CONTENTS.items():
        raw = name.encode()
        if name == "docs/a.txt":
            entries.append(Entry(raw, deflated(content), method=8, usize=len(content),
                                 crc=zlib.crc32(content)))
        elif name == "docs/sub/b.md":
            entries.append(Entry(raw, deflated(content), method=8, descriptor=True,
                                 usize=len(content), crc=zlib.crc32(content)))
        elif name == "inner.zip":
            entries.append(Entry(raw, content, descriptor=True))
        elif name == "old.bin":
            entries.append(Entry(raw, content, method=98))  # PPMd: no decoder
        else:
            entries.append(Entry(raw, content))
    return archive(entries)[0]


EVERY = list(CONTENTS)
TXT = ["readme.txt", "docs/a.txt", "-dash.txt", "caf\u00e9.txt", "[x].txt"]

# (what, the arguments after the folder, the names chosen, the patterns named as matching none)
CASES = [
    ("nothing given: every entry", [], EVERY, []),
    ("a folder and what is under it", ["docs/*"], ["docs/", "docs/a.txt", "docs/sub/b.md"], []),
    ("'*' takes '/' too", ["*.txt"], TXT, []),
    ("any of two patterns", ["readme.txt", "src/*.c"], ["readme.txt", "src/main.c"], []),
    ("an exclusion after the pattern", ["*.txt", "--exclude", "docs/*"],
     ["readme.txt", "-dash.txt", "caf\u00e9.txt", "[x].txt"], []),
    ("an exclusion before it", ["--exclude", "docs/*", "*.txt"],
     ["readme.txt", "-dash.txt", "caf\u00e9.txt", "[x].txt"], []),
    ("exclusions alone", ["--exclude", "*.o", "--exclude", "docs/*"],
     [n for n in EVERY if n not in ("src/main.o", "docs/", "docs/a.txt", "docs/sub/b.md")], []),
    ("everything excluded", ["--exclude", "*"], [], []),
    ("'--' before a pattern that begins with '-'", ["--", "-dash.txt"], ["-dash.txt"], []),
    ("options after '--' are patterns", ["--", "--exclude", "readme.txt"], ["readme.txt"],
     [b"--exclude"]),
    ("'?' takes a character of two bytes", ["caf?.txt"], ["caf\u00e9.txt"], []),
    ("a set that holds '['", ["[[]x].txt"], ["[x].txt"], []),
    ("a pattern that matches nothing", ["readme.txt", "nothing*", "*.none"], ["readme.txt"],
     [b"nothing*", b"*.none"]),
    ("an exclusion that matches nothing is not named", ["--exclude", "nothing*"], EVERY, []),
    ("a pattern matched only by entries excluded", ["src/*", "--exclude", "src/*"], [], []),
    ("an entry of no decoder left out", ["--exclude", "old.bin"], sorted(DECODED), []),
]

# What a skipped entry's line may differ in from the line of the same entry extracted.
OUTCOME_KEYS = {"path", "path_changed", "written", "crc32_computed", "verdict", "why",
                "differs", "stored_crc32", "stored_size"}


def without_outcomes(records):
    return [{k: v for k, v in r.items() if k not in OUTCOME_KEYS} for r in records]


class Choosing(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.source = self.tmp.file("a.zip", fixture())
        self.every = extract(self, self.source, self.tmp.file("every"))

    def tearDown(self):
        self.tmp.cleanup()

    def check_run(self, result, chosen):
        self.assertEqual(without_outcomes(result.records), without_outcomes(self.every.records))
        verdicts = {e["name_text"]: e["verdict"] for e in result.entries}
        self.assertEqual(list(verdicts), EVERY)
        for name, verdict in verdicts.items():
            expected = ("ok" if name in DECODED else "not_extracted") if name in chosen \
                else "skipped"
            self.assertEqual(verdict, expected, name)
        self.assertEqual(result.summary["skipped"], len(EVERY) - len(chosen))

    def test_only_the_entries_chosen_come_out(self):
        for n, (what, args, chosen, unmatched) in enumerate(CASES):
            with self.subTest(what):
                folder = self.tmp.file("out%d" % n)
                result = extract(self, self.source, folder, *args, unmatched=unmatched)
                self.check_run(result, chosen)
                files = check_files(self, folder, result)
                written = {p for p, content in files.items() if content is not None}
                self.assertEqual(written, {n for n in chosen if n in DECODED and n != "docs/"})
                for name in written:
                    self.assertEqual(files[name], CONTENTS[name], name)

    def test_test_mode_and_a_pipe_choose_alike(self):
        with open(self.source, "rb") as f:
            data = f.read()
        for n, (what, args, chosen, unmatched) in enumerate(CASES):
            with self.subTest(what):
                result = extract(self, self.source, NULL_DEVICE, *args, unmatched=unmatched)
                self.check_run(result, chosen)
                self.assertEqual({e["path"] for e in result.entries}, {None})
                folder = self.tmp.file("piped%d" % n)
                result = extract(self, "-", folder, *args, unmatched=unmatched, input=data)
                self.check_run(result, chosen)
                check_files(self, folder, result)

if __name__ == "__main__":
    unittest.main()
