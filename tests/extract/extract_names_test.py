"""Hostile entry names: absolute paths, "..", drives, backslashes, server and device prefixes,
a NUL byte, bytes that are not UTF-8, components over 255 bytes, device names and characters
that Windows refuses, and names that clash by case, by repetition or as a file against a folder.
Every file lands inside the folder, under the path the rules give (Windows' rules for the
Windows build, under Wine), and nothing outside the folder changes. And the rule that read each
name as text, for hand-made names and for a real writer's UTF-8 name without flag bit 11."""
import os
import shutil
import struct
import subprocess
import unittest
import zlib

from extraction import check_files, extract, fingerprints, stored_archive, tree
from harness import ON_WINDOWS, TempDir

FLAG_UTF8 = 0x800
RULES = 1 if ON_WINDOWS else 0  # index into a row's expected paths


def unicode_path_extra(stored_name, text, crc=None):
    """The Unicode Path block: version 1, the CRC-32 of the name as stored, the name in UTF-8."""
    crc = zlib.crc32(stored_name) if crc is None else crc
    return struct.pack("<HHBI", 0x7075, 5 + len(text), 1, crc) + text


def row(name, posix, windows=None, flags=0, extra=b""):
    """An entry and the path it should take under each rule set (Windows: as Posix if None)."""
    return (name, flags, extra, (posix, posix if windows is None else windows))


E_ACUTE = "\u00e9".encode()
LONG_UTF8 = E_ACUTE * 200 + b".txt"  # 404 bytes, 204 UTF-16 code units

HOSTILE = [
    row(b"/abs/one.txt", "abs/one.txt"),
    row(b"../../zipwalk-escape-up/two.txt", "zipwalk-escape-up/two.txt"),
    row(b"mid/../../../zipwalk-escape-mid.txt", "mid/zipwalk-escape-mid.txt"),
    row(b"./dot/./four.txt", "dot/four.txt"),
    row(b"C:\\drive\\five.txt", "drive/five.txt"),
    row(b"D:six.txt", "six.txt"),
    row(b"back\\slash\\seven.txt", "back/slash/seven.txt"),
    row(b"\\\\server\\share\\eight.txt", "eight.txt"),
    row(b"//server/share/nine.txt", "nine.txt"),
    row(b"\\\\?\\UNC\\server\\share\\ten.txt", "ten.txt"),
    row(b"\\\\.\\C:\\eleven.txt", "eleven.txt"),
    row(b"\\\\.\\dev/./twelve.txt", "dev/twelve.txt"),
    row(b"\\\\?\\thirteen.tar.gz", "thirteen.tar.gz"),
    row(b"nul\x00byte.txt", "nul_byte.txt"),
    row(b"bad-\xff\xfe.txt", "bad-__.txt", flags=FLAG_UTF8),
    row(b"caf\x82.txt", "caf\u00e9.txt"),  # code page 437
    row(b"caf\xc3\xa9-unflagged.txt", "caf\u00e9-unflagged.txt"),  # UTF-8 without flag bit 11
    row(b"old-\x81.txt", "new-\u00fc.txt",
        extra=unicode_path_extra(b"old-\x81.txt", "new-\u00fc.txt".encode())),
    row(b"stale-\x81.txt", "stale-\u00fc.txt",  # the block's CRC-32 is not the name's
        extra=unicode_path_extra(b"stale-\x81.txt", b"ignored.txt", crc=1)),
    row(b"l" * 300 + b".txt", "l" * 251 + ".txt"),
    row(b"e" * 10 + b"." + b"x" * 300, "e" * 10 + "." + "x" * 244),  # no extension kept
    row(b"/".join(b"deep-%02d-folder" % i for i in range(25)) + b"/leaf.txt",
        "/".join("deep-%02d-folder" % i for i in range(25)) + "/leaf.txt"),
    row(b"CON", "CON", "_CON"),
    row(b"dev/nul.txt", "dev/nul.txt", "dev/_nul.txt"),
    row(b"dev/com1.tar.gz", "dev/com1.tar.gz", "dev/_com1.tar.gz"),
    row(b"dev/LPT\xc2\xb9", "dev/LPT\u00b9", "dev/_LPT\u00b9", flags=FLAG_UTF8),
    row(b"dev/conin$", "dev/conin$", "dev/_conin$"),
    row(b"dev/Aux  ", "dev/Aux  ", "dev/_Aux"),
    row(b'q<u>o:t|e?s*"x.txt', 'q<u>o:t|e?s*"x.txt', "q_u_o_t_e_s__x.txt"),
    row(b"ctl\x01\x1f.txt", "ctl\x01\x1f.txt", "ctl__.txt"),
    row(b"dots.../y.txt", "dots.../y.txt", "dots/y.txt"),
    row(b"blank ", "blank ", "blank"),
    row(b"", "_"),
    row(b"Case.txt", "Case.txt"),
    row(b"case.txt", "case.txt", "case (2).txt"),
    row(b"dup.tar.gz", "dup.tar.gz"),
    row(b"dup.tar.gz", "dup.tar (2).gz"),
    row(b".hidden", ".hidden"),
    row(b".hidden", ".hidden (2)"),
    row(b"thing", "thing"),
    row(b"thing/inner.txt", "thing (2)/inner.txt"),
    row(b"place/x.txt", "place/x.txt"),
    row(b"place", "place (2)"),
    row(b"folder/", "folder"),
    row(b"folder/merged.txt", "folder/merged.txt"),
]
# Posix cuts a component at 255 bytes. Windows counts UTF-16 code units and would keep this name
# whole, but Wine keeps its files on a Linux file system, which refuses names over 255 bytes.
if not ON_WINDOWS:
    HOSTILE.append(row(LONG_UTF8, "\u00e9" * 125 + ".txt", flags=FLAG_UTF8))


class HostileNames(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        # The names that point at the test's own folder, from where the program writes.
        root = os.path.realpath(self.tmp.path)
        inside = root.lstrip("/")
        self.rows = HOSTILE + [
            row(root.encode() + b"/zipwalk-escape-abs.txt", inside + "/zipwalk-escape-abs.txt"),
            row(b"../zipwalk-escape-parent.txt", "zipwalk-escape-parent.txt"),
            row(b"Z:" + root.replace("/", "\\").encode() + b"\\zipwalk-escape-drive.txt",
                inside + "/zipwalk-escape-drive.txt"),
        ]
        self.root = root
        os.mkdir(os.path.join(root, "bystander"))
        self.tmp.file(os.path.join("bystander", "kept.txt"), b"not to be touched")

    def tearDown(self):
        self.tmp.cleanup()

    def test_every_entry_lands_inside_the_folder_under_the_rules_path(self):
        # A folder entry holds no data.
        entries = [(name, b"" if name.endswith(b"/") else b"entry %d" % i, flags, extra)
                   for i, (name, flags, extra, _) in enumerate(self.rows)]
        source = self.tmp.file("hostile.zip", stored_archive(entries))
        before = fingerprints(tree(self.root))
        folder = os.path.join(self.root, "out")
        result = extract(self, source, folder)
        self.assertEqual((result.status, result.errors), (0, []))

        after = fingerprints(tree(self.root))
        outside = {p: v for p, v in after.items() if p != "out" and not p.startswith("out/")}
        self.assertEqual(outside, before)
        parent = os.path.dirname(self.root)
        for escape in ("zipwalk-escape-up", "zipwalk-escape-mid.txt", "zipwalk-escape-parent.txt"):
            self.assertFalse(os.path.exists(os.path.join(parent, escape)), escape)

        files = check_files(self, folder, result)
        self.assertEqual(len(result.entries), len(self.rows))
        for i, (e, (name, _, _, paths)) in enumerate(zip(result.entries, self.rows)):
            with self.subTest(name=name):
                self.assertEqual(e["verdict"], "ok")
                self.assertEqual(e["path"], paths[RULES])
                is_folder = name.endswith(b"/")
                self.assertEqual(files[e["path"]], None if is_folder else b"entry %d" % i)
                text = e["name_text"][:-1] if is_folder else e["name_text"]
                self.assertEqual(e.get("path_changed", False), e["path"] != text)


class NameSources(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_manifest_names_the_rule_that_read_each_name(self):
        cases = [  # name, flags, extra, its text, the rule
            (b"flag-\xc3\xa9", FLAG_UTF8, b"", "flag-\u00e9", "utf8_flag"),
            (b"old-\x81", 0, unicode_path_extra(b"old-\x81", b"new"), "new", "unicode_path"),
            (b"bytes-\xc3\xa9", 0, b"", "bytes-\u00e9", "valid_utf8"),
            (b"cp-\x81", 0, b"", "cp-\u00fc", "cp437"),
            (b"ascii", 0, b"", "ascii", "cp437"),
        ]
        source = self.tmp.file("sources.zip", stored_archive(
            [(name, b"x", flags, extra) for name, flags, extra, _, _ in cases]))
        result = extract(self, source, os.path.join(self.tmp.path, "out"))
        self.assertEqual(result.status, 0)
        self.assertEqual([(e["name_text"], e["name_source"]) for e in result.entries],
                         [(text, rule) for _, _, _, text, rule in cases])

    @unittest.skipUnless(shutil.which("zip"), "zip is not installed")
    def test_a_utf8_name_that_zip_writes_without_flag_bit_11(self):
        os.mkdir(os.path.join(self.tmp.path, "in"))
        self.tmp.file(os.path.join("in", "caf\u00e9.txt"), b"hello\n")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        subprocess.run(["zip", "-q", "../made.zip", "caf\u00e9.txt"], check=True, env=env,
                       cwd=os.path.join(self.tmp.path, "in"))
        folder = os.path.join(self.tmp.path, "out")
        result = extract(self, os.path.join(self.tmp.path, "made.zip"), folder)
        self.assertEqual(result.status, 0)
        (entry,) = result.entries
        self.assertEqual(entry["flags"] & FLAG_UTF8, 0)
        self.assertEqual((entry["name_text"], entry["name_source"], entry["path"]),
                         ("caf\u00e9.txt", "valid_utf8", "caf\u00e9.txt"))
        self.assertEqual(check_files(self, folder, result), {"caf\u00e9.txt": b"hello\n"})


if __name__ == "__main__":
    unittest.main()
