"""Extract mode where a run goes wrong: a folder entry that holds data, a write that fails
part-way, a clash whose number keeps the path's length, a name that would reach the terminal as
controls, and the messages that name what went wrong."""
import errno
import json
import os
import resource
import shutil
import signal
import subprocess
import unittest

from extraction import check_files, extract, stored_archive
from harness import NEWLINE, ON_WINDOWS, RUNNER, PROGRAM, TempDir, run


class Edges(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_folder_entry_that_holds_data_is_not_extracted_and_the_rest_comes_out(self):
        source = self.tmp.file("a.zip", stored_archive([
            (b"d/", b"x" * 330), (b"d/inside.txt", b"inside\n"), (b"after.txt", b"after\n")]))
        folder = self.tmp.file("out")
        result = extract(self, source, folder)
        self.assertEqual(result.status, 7)
        folder_entry = result.entries[0]
        self.assertEqual((folder_entry["verdict"], folder_entry["why"]),
                         ("not_extracted", "a folder entry holding data"))
        self.assertEqual([e["verdict"] for e in result.entries[1:]], ["ok", "ok"])
        files = check_files(self, folder, result)
        self.assertEqual((files["d/inside.txt"], files["after.txt"]), (b"inside\n", b"after\n"))

    def test_a_clash_numbered_within_the_same_length_is_a_changed_path(self):
        long_name = b"n" * 251 + b".txt"  # 255 bytes: " (2)" must shorten the stem
        source = self.tmp.file("a.zip", stored_archive([(long_name, b"one"), (long_name, b"two")]))
        result = extract(self, source, self.tmp.file("out"))
        self.assertEqual(result.status, 0)
        first, second = result.entries
        self.assertEqual(len(second["path"].encode()), len(first["path"].encode()))
        self.assertNotEqual(second["path"], first["path"])
        self.assertNotIn("path_changed", first)
        self.assertIs(second.get("path_changed"), True)

    @unittest.skipIf(RUNNER or ON_WINDOWS, "the file-size limit is Linux's own")
    def test_a_write_that_fails_closes_the_entry_and_the_manifest_and_gives_4(self):
        big = bytes(range(256)) * 1024  # 256 KiB: past the limit below
        source = self.tmp.file("a.zip", stored_archive([
            (b"small.txt", b"small\n"), (b"big.bin", big), (b"never.txt", b"never\n")]))
        folder = self.tmp.file("out")

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a short write, not a signal
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

        proc = subprocess.run([PROGRAM, "e", source, folder], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=limit_file_size, timeout=60)
        self.assertEqual(proc.returncode, 4)
        lines = [json.loads(line) for line in proc.stdout.splitlines()]
        summary, entries = lines[-1], [r for r in lines if r.get("record") == "local_header"]
        self.assertEqual([(e["name_text"], e["verdict"], e.get("why")) for e in entries],
                         [("small.txt", "ok", None),
                          ("big.bin", "not_extracted", "its file could not be written")])
        self.assertEqual((summary["whole"], summary["status"], summary["entries"],
                          summary["extracted"], summary["failed"], summary["unchecked"]),
                         (False, 4, 2, 1, 1, 0))
        self.assertLess(summary["input_end"], len(big))
        self.assertEqual(proc.stderr.splitlines(), [
            b"zipwalk: big.bin at offset %d: its file could not be written" % entries[1]["offset"],
            b"zipwalk: %s: a file in it could not be written: %s"
            % (folder.encode(), os.strerror(errno.EFBIG).encode())])

    @unittest.skipIf(not shutil.which("strace") or RUNNER, "strace counts the writes")
    def test_each_message_is_one_write(self):
        names = [b"m%d-" % i + b"x" * 1000 + b".bin" for i in range(3)]
        entries = [(name, b"data") for name in names]
        archive = bytearray(stored_archive(entries))
        # Method 9 for all three: not supported, so each gives one line on standard error.
        at = 0
        for _ in names:
            at = archive.index(b"PK\x03\x04", at)
            archive[at + 8] = 9
            at += 4
        source = self.tmp.file("a.zip", bytes(archive))
        log = self.tmp.file("strace.log")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=write", "-e", "signal=none",
                        "-o", log, PROGRAM, "e", source, os.devnull],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(log) as f:
            # A sanitizer's own notes (it cannot trace leaks under strace) are not the program's.
            to_stderr = [line for line in f if 'write(2, "zipwalk: ' in line]
        self.assertEqual(len(to_stderr), 3, to_stderr[:5])

    def test_messages_name_what_went_wrong(self):
        source = self.tmp.file("a.zip", stored_archive([(b"a.txt", b"a")]))
        full = self.tmp.file("full")
        os.mkdir(full)
        self.tmp.file(os.path.join("full", "there.txt"), b"there")
        a_file = self.tmp.file("a-file", b"not a folder")
        cases = [
            # (input, folder, status, the message after "zipwalk: ")
            (self.tmp.file("missing.zip"), self.tmp.file("out1"), 2,
             self.tmp.file("missing.zip").encode() + b": it cannot be opened for reading"),
            (source, full, 3, full.encode() + b": the folder is not empty"),
            (source, a_file, 3, a_file.encode() + b": it is not a folder"),
            (source, os.path.join(self.tmp.path, "no", "such"), 3,
             os.path.join(self.tmp.path, "no", "such").encode() +
             b": its parent folder does not exist"),
        ]
        for source_path, folder, status, message in cases:
            with self.subTest(message):
                got, out, err = run("e", source_path, folder)
                self.assertEqual((got, out, err), (status, b"", b"zipwalk: " + message + NEWLINE))


if __name__ == "__main__":
    unittest.main()
