"""JARs and wheels found on this machine, as their many writers made them: each extracts in test
mode with status 0, every entry checked "ok" and as many entries as its central directory lists;
and each, with one byte changed inside the data of its first entry that has data, gives status
7 and names that entry on standard error."""
import glob
import hashlib
import os
import struct
import sys
import unittest
import zipfile

from extraction import NULL_DEVICE, extract
from harness import RUNNER, TempDir

SEARCHED = ["/usr/share/java", "/usr/share/maven-repo", "/usr/lib/jvm", "~/.m2", "~/.pyenv",
            "/usr/share/python-wheels", "/usr/lib/python3*", "/usr/local/lib/python3*"]
SUFFIXES = (".jar", ".whl")
AT_MOST = 60
AT_LEAST = 40


def found_archives():
    """The JARs and wheels under the searched folders, each content once (links and copies
    aside), in order of path, at most AT_MOST."""
    paths = set()
    for pattern in SEARCHED:
        for root in glob.glob(os.path.expanduser(pattern)):
            for parent, _, files in os.walk(root):
                paths.update(os.path.realpath(os.path.join(parent, f))
                             for f in files if f.endswith(SUFFIXES))
    chosen, seen = [], set()
    for path in sorted(paths):
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        if digest not in seen and zipfile.is_zipfile(path):
            seen.add(digest)
            chosen.append(path)
    return chosen[:AT_MOST]


def first_entry_with_data(path):
    """(its ZipInfo, the offset of a byte in the middle of its data) for the first
    entry, in the order they stand, whose compressed size is not 0."""
    with zipfile.ZipFile(path) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    info = next(i for i in infos if i.compress_size > 0)
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
    l_name, l_extra = struct.unpack_from("<HH", header, 26)
    data_start = info.header_offset + 30 + l_name + l_extra
    return info, data_start + info.compress_size // 2


@unittest.skipIf(RUNNER, "120 runs of the same walk as natively: half a minute and more under "
                         "an emulator")
class RealArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.archives = found_archives()
        print("\n%d JARs and wheels:\n%s" % (len(cls.archives), "\n".join(cls.archives)),
              file=sys.stderr)
        if len(cls.archives) < AT_LEAST:
            raise unittest.SkipTest("only %d JARs and wheels on this machine, fewer than %d"
                                    % (len(cls.archives), AT_LEAST))

    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_extracts_whole_in_test_mode(self):
        for path in self.archives:
            with self.subTest(path):
                result = extract(self, path, NULL_DEVICE)
                self.assertEqual((result.status, result.errors), (0, []))
                bad = [(e["name_text"], e["verdict"]) for e in result.entries
                       if e["verdict"] != "ok"]
                self.assertEqual(bad, [])
                with zipfile.ZipFile(path) as z:
                    listed = sorted((i.filename, i.CRC) for i in z.infolist())
                self.assertEqual(sorted((e["name_text"], e["crc32_computed"])
                                        for e in result.entries), listed)

    def test_each_with_a_byte_of_entry_data_changed_gives_7_and_names_the_entry(self):
        for path in self.archives:
            with self.subTest(path):
                info, at = first_entry_with_data(path)
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                data[at] ^= 0xFF
                result = extract(self, self.tmp.file("changed.zip", bytes(data)), NULL_DEVICE)
                self.assertEqual(result.status, 7)
                named = b"zipwalk: %s at offset %d: " % (info.orig_filename.encode(),
                                                         info.header_offset)
                self.assertTrue(any(line.startswith(named) for line in result.errors),
                                (named, result.errors))


if __name__ == "__main__":
    unittest.main()
