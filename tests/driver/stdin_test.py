"""An input of "-" through a real pipe: the same listing, output and statuses as from a file,
every byte as sent (on Windows too, where standard input starts in text mode), and "./-" still
names a file called "-"."""
import os
import subprocess
import unittest

from harness import ON_WINDOWS, RUNNER, TempDir, lines_of, program_for, read, run, with_doubles
from zipfixture import Entry, archive

COPYING = with_doubles()
NULL_DEVICE = "NUL" if ON_WINDOWS else os.devnull

# 0x1A and CR LF in a name, a header field and entry data: text mode would end the stream at the
# first 0x1A and shrink CR LF to LF, losing records or shifting them.
TEXT_MODE_TRAPS = [
    Entry(b"a\r\n.mp3", b"one\r\ntwo\x1athree\r\n\r\n", method=94),
    Entry(b"b.txt", b"\x1a\r\n" * 40 + b"\r"),
    Entry(b"c.jpg", b"\r\n\x1a\x1a\n\r", method=96, time=0x0A0D, date=0x0A1A),
    Entry(b"d.mp3", b"after the traps", method=94),
]


class StandardInput(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.data, self.decode_lines, self.dump_lines = archive(TEXT_MODE_TRAPS)
        self.decoded = b"".join(e.data for e in TEXT_MODE_TRAPS if e.method in (94, 96))

    def tearDown(self):
        self.tmp.cleanup()

    def test_dash_reads_the_pipe_byte_for_byte(self):
        out_path = self.tmp.file("out.bin")
        many = TEXT_MODE_TRAPS * 700  # about 200 KiB: several reads, each cut short by the pipe
        big, big_lines, _ = archive(many)
        big_decoded = b"".join(e.data for e in many if e.method in (94, 96))
        cases = [("x", self.data, out_path, self.decode_lines, self.decoded, 0),
                 ("d", self.data, NULL_DEVICE, self.dump_lines, None, 0),
                 ("x", big, out_path, big_lines, big_decoded, 0),
                 ("x", b"", out_path, [b"mode=0"], b"", 8)]  # no end record: not an archive
        for mode, data, output, lines, decoded, expected in cases:
            with self.subTest(mode=mode, size=len(data)):
                status, out, err = run(mode, "-", output, env=COPYING, input=data)
                self.assertEqual((status, err), (expected, b""))
                self.assertEqual(lines_of(out), lines)
                if decoded is not None:
                    self.assertEqual(read(output), decoded)

    def test_statuses_are_those_of_a_file(self):
        missing = os.path.join(self.tmp.path, "missing.bin")
        cases = [(("d", "-", missing), 3), (("x", "-", self.tmp.path), 3),
                 (("x", "-"), 1)]
        for args, expected in cases:
            status, out, _ = run(*args, env=COPYING, input=self.data)
            self.assertEqual((status, out), (expected, b""), args)
        # Standard input redirected from the file named as the output is that file.
        archive = self.tmp.file("a.zip", self.data)
        with open(archive, "rb") as redirected:
            status, out, _ = run("x", "-", archive, env=COPYING, stdin=redirected)
        self.assertEqual((status, out), (3, b""))
        self.assertEqual(read(archive), self.data)

    def test_no_standard_input_or_a_directory_gives_2_and_leaves_the_output_alone(self):
        # A closed descriptor 0 would otherwise go to the output's open and be read as input.
        existing = self.tmp.file("existing.bin", self.data)
        # Windows cannot put a directory on standard input (Wine hands one over as a file that
        # fails to read), and under an emulator the runner owns descriptor 0 before zipwalk.
        if ON_WINDOWS:
            self.skipTest("no directory or closed descriptor reaches a Windows program")
        ways = ("directory",) if RUNNER else ("closed", "directory")
        for mode in ("x", "d"):
            for how in ways:
                with self.subTest(mode=mode, how=how):
                    if how == "closed":
                        status, out, err = run(mode, "-", existing, close_stdin=True)
                    else:
                        fd = os.open(self.tmp.path, os.O_RDONLY)
                        try:
                            status, out, err = run(mode, "-", existing, stdin=fd)
                        finally:
                            os.close(fd)
                    self.assertEqual((status, out, err), (2, b"", b""))
                    self.assertEqual(read(existing), self.data)

    def test_a_file_named_dash_is_reached_as_dot_slash_dash(self):
        self.tmp.file("-", self.data)
        other, other_lines, _ = archive([Entry(b"from the pipe", b"")])
        out_path = self.tmp.file("out.bin")
        for path, lines in (("-", other_lines), ("./-", self.decode_lines)):
            status, out, _ = run("x", path, out_path, env=COPYING, input=other, cwd=self.tmp.path)
            self.assertEqual((status, lines_of(out)), (0, lines), path)

    def test_the_output_stays_a_path_even_when_it_is_dash(self):
        status, out, _ = run("x", "-", "-", env=COPYING, input=self.data, cwd=self.tmp.path)
        self.assertEqual((status, lines_of(out)), (0, self.decode_lines))
        self.assertEqual(read(os.path.join(self.tmp.path, "-")), self.decoded)

    @unittest.skipUnless(ON_WINDOWS, "the Windows command interpreter")
    def test_a_redirect_of_the_windows_command_interpreter(self):
        # Wine's own "type" stops at the first zero byte, so its pipe cannot be tried here.
        program = program_for(COPYING)
        if " " in program + self.tmp.path:
            self.skipTest("the command below is not quoted")
        self.tmp.file("photos.zip", self.data)
        command = f"Z:{program.replace('/', chr(92))} d - NUL < photos.zip"
        proc = subprocess.run(RUNNER + ["cmd", "/c", command], cwd=self.tmp.path, env=COPYING,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((proc.returncode, lines_of(proc.stdout)), (0, self.dump_lines))


if __name__ == "__main__":
    unittest.main()
