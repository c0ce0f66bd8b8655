"""Extract mode on xz entries whose streams hold several blocks that give their sizes, as xz
writes them with threads: decoded on worker threads, they come out whole from a file and from a
pipe, sized and streamed, and the entry after them too; a damaged block fails its entry only."""
import json
import os
import random
import shutil
import subprocess
import unittest
import zlib

from harness import NEWLINE, TempDir, run
from zipfixture import Entry, archive

XZ = os.environ.get("XZ") or shutil.which("xz")


def varied_text(size):
    rng = random.Random(7)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9)))
             for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choices(words, k=12)) + b".\n"
    return bytes(out[:size])


def xz_with_sizes(content, block_size):
    return subprocess.run([XZ, "-T2", "--block-size=%d" % block_size, "-c"], input=content,
                          stdout=subprocess.PIPE, check=True).stdout


CONTENT = varied_text(3 << 20)
AFTER = b"the entry after it\n"


def manifest_entries(out):
    lines = [json.loads(line) for line in out.split(NEWLINE)[:-1]]
    return [r for r in lines if r.get("record") == "local_header"], lines[-1]


@unittest.skipUnless(XZ, "no xz to write the streams")
class SeveralBlocksWithSizes(unittest.TestCase):
    def setUp(self):
        self.work = TempDir()
        self.stream = xz_with_sizes(CONTENT, 256 << 10)

    def tearDown(self):
        self.work.cleanup()

    def extract_both_ways(self, data, streamed):
        entries = [Entry(b"text.txt", data, method=95, descriptor=streamed, usize=len(CONTENT),
                         crc=zlib.crc32(CONTENT)),
                   Entry(b"after.txt", AFTER, descriptor=streamed)]
        archive_bytes = archive(entries)[0]
        path = self.work.file("in.zip", archive_bytes)
        for way, source, how in [("file", path, {}), ("pipe", "-", dict(input=archive_bytes))]:
            folder = os.path.join(self.work.path, "%s %s" % (streamed, way))
            status, out, _ = run("e", source, folder, **how)
            yield way, folder, status, manifest_entries(out)

    def test_they_come_out_whole_from_a_file_and_a_pipe_sized_and_streamed(self):
        for streamed in (False, True):
            for way, folder, status, (entries, summary) in self.extract_both_ways(self.stream,
                                                                                 streamed):
                with self.subTest(streamed=streamed, way=way):
                    self.assertEqual(status, 0)
                    self.assertEqual([e["verdict"] for e in entries], ["ok", "ok"])
                    with open(os.path.join(folder, "text.txt"), "rb") as f:
                        self.assertTrue(f.read() == CONTENT)
                    with open(os.path.join(folder, "after.txt"), "rb") as f:
                        self.assertEqual(f.read(), AFTER)

    def test_a_damaged_block_fails_its_entry_and_the_next_comes_out(self):
        damaged = bytearray(self.stream)
        damaged[len(damaged) // 2] ^= 0x55
        for streamed in (False, True):
            for way, folder, status, (entries, _) in self.extract_both_ways(bytes(damaged),
                                                                           streamed):
                with self.subTest(streamed=streamed, way=way):
                    self.assertEqual(status, 7)
                    self.assertNotEqual(entries[0]["verdict"], "ok")
                    if not streamed:  # a streamed entry's end is where its decoder stopped
                        self.assertEqual(entries[1]["verdict"], "ok")


if __name__ == "__main__":
    unittest.main()
