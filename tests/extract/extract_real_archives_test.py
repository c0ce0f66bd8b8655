"""JARs and wheels found on this machine, as their many writers made them: each extracts in test
mode with status 0, every local header it holds an entry checked "ok" with the header's CRC-32;
and each, with one byte changed inside the data of its first entry that has data, gives status
7 and names that entry on standard error. A rewritten archive may hold local headers that its
central directory no longer names (an older copy of an entry, shadowed by the newer one), so the
entries expected are those a walk of the local headers finds, not those the directory lists."""
import glob
import hashlib
import os
import re
import struct
import sys
import unittest
import zipfile
from collections import namedtuple

from extraction import NULL_DEVICE, extract
from harness import RUNNER, TempDir
from zipmodel import data_length

SEARCHED = ["/usr/share/java", "/usr/share/maven-repo", "/usr/lib/jvm", "~/.m2", "~/.pyenv",
            "/usr/share/python-wheels", "/usr/lib/python3*", "/usr/local/lib/python3*"]
SUFFIXES = (".jar", ".whl")
AT_MOST = 60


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


LOCAL_SIGNATURE = b"PK\x03\x04"
CENTRAL_SIGNATURE = b"PK\x01\x02"
END_SIGNATURE = b"PK\x05\x06"
ZIP64_END_SIGNATURE = b"PK\x06\x06"
ZIP64_LOCATOR_SIGNATURE = b"PK\x06\x07"
DESCRIPTOR_SIGNATURE = b"PK\x07\x08"
UTF8_NAME_FLAG = 0x800
SIZES_FOLLOW_FLAG = 0x8

# One local header as this reading finds it: the name as zipfile decodes names, the CRC-32 of
# its uncompressed bytes (the header's, or its descriptor's when its sizes follow its data).
LocalEntry = namedtuple("LocalEntry", "offset name crc data_start csize")


def local_entries(path):
    """Every local header the archive holds, in the order they stand: from the start of the file
    (or, after bytes that are no record, from the first header the central directory names),
    each next record right after the one before it. An entry's data is as long as the directory
    says for its offset or, for one it does not name, as its header says; its descriptor follows
    when its sizes follow its data. A directory and its end record are stepped over, since a
    rewritten archive may go on after them: an entry appended, named by a second directory, and
    its older copy left where it was, named by none."""
    with zipfile.ZipFile(path) as z:
        named = {i.header_offset: i.compress_size for i in z.infolist()}
    with open(path, "rb") as f:
        data = f.read()
    found, at = [], 0 if data.startswith(LOCAL_SIGNATURE) else min(named, default=0)
    while True:
        if data[at:at + 4] != LOCAL_SIGNATURE:
            length = directory_record_length(data, at)
            if length is None:
                return found
            at += length
            continue
        flags, _, _, _, crc, csize, usize, l_name, l_extra = struct.unpack_from(
            "<HHHHIIIHH", data, at + 6)
        name = data[at + 30:at + 30 + l_name].decode(
            "utf-8" if flags & UTF8_NAME_FLAG else "cp437")
        data_start = at + 30 + l_name + l_extra
        stated, zip64 = data_length(flags, csize, usize, data[at + 30 + l_name:data_start])
        if flags & SIZES_FOLLOW_FLAG and at not in named:
            descriptor, csize = descriptor_after(data, data_start, 8 if zip64 else 4)
        else:
            csize = named.get(at, stated)
            descriptor = data_start + csize
        after = descriptor
        if flags & SIZES_FOLLOW_FLAG:
            crc_at = descriptor + (4 if data[descriptor:descriptor + 4] == DESCRIPTOR_SIGNATURE
                                   else 0)
            crc = struct.unpack_from("<I", data, crc_at)[0]
            after = crc_at + 4 + (16 if zip64 else 8)
        found.append(LocalEntry(at, name, crc, data_start, csize))
        at = after


def directory_record_length(data, at):
    """The length of the central header, end record, ZIP64 end record or locator at `at`, or
    None when none stands there."""
    signature = data[at:at + 4]
    if signature == CENTRAL_SIGNATURE:
        return 46 + sum(struct.unpack_from("<HHH", data, at + 28))
    if signature == END_SIGNATURE:
        return 22 + struct.unpack_from("<H", data, at + 20)[0]
    if signature == ZIP64_END_SIGNATURE:
        return 12 + struct.unpack_from("<Q", data, at + 4)[0]
    if signature == ZIP64_LOCATOR_SIGNATURE:
        return 20
    return None


def descriptor_after(data, data_start, size_bytes):
    """(where it begins, the entry's compressed size) for the descriptor of a streamed entry
    that no directory names: the first one after its data whose compressed size is the length
    of the data before it and which a local or central header follows."""
    record = re.compile(re.escape(LOCAL_SIGNATURE) + b"|" + re.escape(CENTRAL_SIGNATURE))
    for match in record.finditer(data, data_start):
        crc_at = match.start() - 4 - 2 * size_bytes
        csize = int.from_bytes(data[crc_at + 4:crc_at + 4 + size_bytes], "little")
        signed = data[crc_at - 4:crc_at] == DESCRIPTOR_SIGNATURE
        descriptor = crc_at - 4 if signed else crc_at
        if csize == descriptor - data_start:
            return descriptor, csize
    raise AssertionError("no descriptor after the entry's data at %d" % data_start)


@unittest.skipIf(RUNNER, "120 runs of the same walk as natively: half a minute and more under "
                         "an emulator")
class RealArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.archives = found_archives()
        print("\n%d JARs and wheels:\n%s" % (len(cls.archives), "\n".join(cls.archives)),
              file=sys.stderr)
        # Each archive found is held to what it holds itself, however many a machine has.
        if not cls.archives:
            raise unittest.SkipTest("no JARs or wheels on this machine")

    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_each_extracts_whole_in_test_mode(self):
        for path in self.archives:
            with self.subTest(path):
                held = [(e.offset, e.name, e.crc) for e in local_entries(path)]
                with zipfile.ZipFile(path) as z:
                    listed = {(i.header_offset, i.orig_filename, i.CRC) for i in z.infolist()}
                self.assertEqual(listed - set(held), set(), "named by the directory, not found")
                # A rewritten archive's older copies, which the directory no longer names, are
                # its only findings: it contradicts itself, 9; any other archive gives 0.
                shadowed = sorted({h[0] for h in held} - {entry[0] for entry in listed})
                result = extract(self, path, NULL_DEVICE)
                self.assertEqual((result.status, result.errors), (9 if shadowed else 0, []))
                self.assertEqual([(f["kind"], f["offset"]) for f in result.findings],
                                 [("not_named", offset) for offset in shadowed])
                bad = [(e["name_text"], e["verdict"]) for e in result.entries
                       if e["verdict"] != "ok"]
                self.assertEqual(bad, [])
                self.assertEqual([(e["offset"], e["name_text"], e["crc32_computed"])
                                  for e in result.entries], held)

    def test_the_path_of_a_shadowed_name_holds_what_the_directory_names(self):
        rewritten = 0
        for path in self.archives:
            held = local_entries(path)
            with zipfile.ZipFile(path) as z:
                named = {i.header_offset for i in z.infolist()}
                # Of a name that stands more than once, exactly one copy named, and not the first:
                # the file of that name held the older bytes until the directory was read.
                copies = {}
                for e in held:
                    copies.setdefault(e.name, []).append(e.offset)
                twice = {name for name, at in copies.items()
                         if len(at) > 1 and sum(o in named for o in at) == 1 and at[0] not in named}
                if not twice:
                    continue
                rewritten += 1
                with self.subTest(path):
                    folder = self.tmp.file("out%d" % rewritten)
                    result = extract(self, path, folder)
                    self.assertEqual(result.status, 9)
                    self.assertEqual(len(result.exchanges), len(twice))
                    for name in twice:
                        with open(os.path.join(folder, *name.split("/")), "rb") as f:
                            self.assertEqual(f.read(), z.read(name), name)
        print("%d rewritten archives" % rewritten, file=sys.stderr)

    def test_each_with_a_byte_of_entry_data_changed_gives_7_and_names_the_entry(self):
        for path in self.archives:
            with self.subTest(path):
                entry = next(e for e in local_entries(path) if e.csize > 0)
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                data[entry.data_start + entry.csize // 2] ^= 0xFF
                result = extract(self, self.tmp.file("changed.zip", bytes(data)), NULL_DEVICE)
                self.assertEqual(result.status, 7)
                named = b"zipwalk: %s at offset %d: " % (entry.name.encode(), entry.offset)
                self.assertTrue(any(line.startswith(named) for line in result.errors),
                                (named, result.errors))

if __name__ == "__main__":
    unittest.main()
