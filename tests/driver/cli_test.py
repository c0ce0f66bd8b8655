"""The command line through the built program: exit statuses, modes, and which files it touches."""
import os
import re
import subprocess
import unittest

from harness import NEWLINE, ON_WINDOWS, TempDir, listing, read, run

MODE_DUMP = listing(b"mode=1")
MODE_DECODE = listing(b"mode=0")
USAGE = listing(b"usage: zipwalk <mode> <input> <output>  (mode d lists; e extracts into the folder <output>; "
                b"any other mode lists and decodes; input - is standard input)")
# --help goes on with extract mode's options, one line each.
EXTRACT_OPTIONS = (b"--exclude <pattern>", b"--password-file <file>", b"<pattern>", b"--  ")
NOT_AN_ARCHIVE = 8  # an input whose last record is no end record read whole, none at all included


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.input = self.tmp.file("in.zip", b"no records here")
        self.output = self.tmp.file("out.bin")

    def tearDown(self):
        self.tmp.cleanup()

    def test_fewer_than_three_arguments_give_1_and_touch_nothing(self):
        for args in [(), ("x",), ("x", self.input), ("-h", self.input), ("--help", "a")]:
            status, out, err = run(*args)
            self.assertEqual((status, out, err), (1, b"", USAGE), args)
        status, out, _ = run("x", self.input)
        self.assertFalse(os.path.exists(self.output))

    def test_help_alone_prints_the_usage_on_standard_output(self):
        for flag in ("-h", "--help"):
            status, out, err = run(flag)
            self.assertEqual((status, out[:len(USAGE)], err), (0, USAGE, b""), flag)
            for option in EXTRACT_OPTIONS:
                self.assertIn(option, out, (flag, option))
        version = re.fullmatch(rb"zipwalk (\d+\.\d+\.\d+)" + NEWLINE, run("--version")[1])
        self.assertTrue(version)
        self.assertEqual(run("--version"), (0, version.group(0), b""))
        self.assertEqual(run("--version", "a")[0], 1)
        # With three arguments the mode rules hold: a mode of --help decodes.
        status, out, _ = run("--help", self.input, self.output)
        self.assertEqual((status, out), (NOT_AN_ARCHIVE, MODE_DECODE))

    def test_mode_is_the_first_byte_of_the_first_argument(self):
        existing = self.tmp.file("existing.bin", b"keep")
        cases = [("d", MODE_DUMP), ("dump", MODE_DUMP), ("dx", MODE_DUMP),
                 ("D", MODE_DECODE), ("x", MODE_DECODE), ("", MODE_DECODE)]
        for mode, expected in cases:
            status, out, _ = run(mode, self.input, existing)
            self.assertEqual((status, out), (NOT_AN_ARCHIVE, expected), repr(mode))

    def test_arguments_after_the_third_are_ignored_but_in_extract_mode(self):
        for mode, expected in (("x", MODE_DECODE), ("d", MODE_DUMP)):
            existing = self.tmp.file("existing.bin", b"")
            status, out, _ = run(mode, self.input, existing, "extra", "--unknown", "--exclude")
            self.assertEqual((status, out), (NOT_AN_ARCHIVE, expected), mode)

    def test_a_wrong_extract_command_line_gives_1_and_touches_nothing(self):
        folder = os.path.join(self.tmp.path, "folder")
        # (the arguments after the folder, what standard error says before the usage line)
        cases = [
            (["--unknown"], b"zipwalk: --unknown: unknown option"),
            (["*.txt", "-x"], b"zipwalk: -x: unknown option"),
            (["-"], b"zipwalk: -: unknown option"),
            (["--exclude=*.txt"], b"zipwalk: --exclude=*.txt: unknown option"),
            (["a", "--exclude"], b"zipwalk: --exclude: a pattern must follow"),
            (["--password-file"], b"zipwalk: --password-file: a file must follow"),
        ]
        for args, says in cases:
            for source in (self.input, "-"):
                status, out, err = run("e", source, folder, *args, input=b"")
                self.assertEqual((status, out, err), (1, b"", listing(says) + USAGE), args)
                self.assertFalse(os.path.exists(folder), args)

    def test_a_password_file_on_standard_input_is_refused_while_the_archive_is_there(self):
        folder = os.path.join(self.tmp.path, "folder")
        status, out, err = run("e", "-", folder, "--password-file", "-", input=b"")
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err, listing(b"zipwalk: --password-file -: standard input is the archive")
                         + USAGE)
        self.assertFalse(os.path.exists(folder))
        # From a file, the archive leaves standard input to the password.
        status, _, err = run("e", self.input, folder, "--password-file", "-", input=b"")
        self.assertEqual((status, err), (NOT_AN_ARCHIVE, b""))

    def test_missing_input_gives_2_and_leaves_the_output_alone(self):
        missing = os.path.join(self.tmp.path, "missing.zip")
        for mode in ("x", "d"):
            status, out, err = run(mode, missing, self.output)
            self.assertEqual((status, out, err), (2, b"", b""), mode)
            self.assertFalse(os.path.exists(self.output))
        existing = self.tmp.file("existing.bin", b"precious")
        self.assertEqual(run("x", missing, existing)[0], 2)
        self.assertEqual(read(existing), b"precious")

    def test_a_directory_as_input_gives_2_and_leaves_the_output_alone(self):
        existing = self.tmp.file("existing.bin", b"precious")
        for mode in ("x", "d"):
            status, out, err = run(mode, self.tmp.path, existing)
            self.assertEqual((status, out, err), (2, b"", b""), mode)
            self.assertEqual(read(existing), b"precious")

    def test_dump_mode_needs_an_existing_output(self):
        status, out, err = run("d", self.input, self.output)
        self.assertEqual((status, out, err), (3, b"", b""))
        self.assertFalse(os.path.exists(self.output))

    def test_dump_mode_leaves_the_output_byte_for_byte(self):
        existing = self.tmp.file("existing.bin", bytes(range(256)))
        before = os.stat(existing).st_mtime_ns
        self.assertEqual(run("d", self.input, existing)[0], NOT_AN_ARCHIVE)
        self.assertEqual(read(existing), bytes(range(256)))
        self.assertEqual(os.stat(existing).st_mtime_ns, before)

    def test_decode_mode_creates_or_truncates_the_output(self):
        existing = self.tmp.file("existing.bin", b"old content")
        self.assertEqual(run("x", self.input, existing)[0], NOT_AN_ARCHIVE)
        self.assertEqual(read(existing), b"")
        self.assertEqual(run("x", self.input, self.output)[0], NOT_AN_ARCHIVE)
        self.assertEqual(read(self.output), b"")

    def test_unopenable_output_in_decode_mode_gives_3(self):
        status, out, err = run("x", self.input, self.tmp.path)
        self.assertEqual((status, out, err), (3, b"", b""))

    def test_the_input_named_as_the_output_gives_3_and_stays_whole(self):
        archive = self.tmp.file("a.zip", b"PK\x03\x04 an archive a slip of the keys would empty")
        original = read(archive)
        os.makedirs(self.tmp.file("sub"))
        hard, soft = self.tmp.file("hard.zip"), self.tmp.file("soft.zip")
        os.link(archive, hard)
        os.symlink(archive, soft)
        spellings = [archive, hard, soft, os.path.join(self.tmp.path, "sub", "..", "a.zip"),
                     os.path.join(".", "a.zip")]
        if ON_WINDOWS:
            spellings.append(os.path.join(self.tmp.path, "A.ZIP"))
        for mode in ("x", "D"):
            for output in spellings:
                status, out, err = run(mode, archive, output, cwd=self.tmp.path)
                self.assertEqual((status, out, err), (3, b"", b""), (mode, output))
                self.assertEqual(read(archive), original, (mode, output))
        # Standard input redirected from it is the file too.
        for output in (archive, hard):
            with open(archive, "rb") as redirected:
                status, out, err = run("x", "-", output, stdin=redirected)
            self.assertEqual((status, out, err), (3, b"", b""), output)
            self.assertEqual(read(archive), original, output)
        # Dump mode only reads it; a file of the same bytes is another file; a pipe cannot be
        # compared with anything.
        self.assertEqual(run("d", archive, archive)[0], 8)  # its local header is cut short
        self.assertEqual(read(archive), original)
        twin = self.tmp.file("twin.zip", original)
        self.assertEqual(run("x", archive, twin)[0], 8)
        self.assertEqual(read(twin), b"")
        self.assertEqual(run("x", "-", hard, input=original)[0], 8)
        self.assertEqual(read(archive), b"")

    def test_the_null_device_as_input_and_output_is_no_match(self):
        null = os.devnull
        self.assertEqual(run("x", null, null), (NOT_AN_ARCHIVE, MODE_DECODE, b""))
        with open(null, "rb") as redirected:
            self.assertEqual(run("x", "-", null, stdin=redirected)[0], NOT_AN_ARCHIVE)

    def test_empty_input_lists_the_mode_line_alone(self):
        empty = self.tmp.file("empty.zip", b"")
        self.assertEqual(run("x", empty, self.output)[:2], (NOT_AN_ARCHIVE, MODE_DECODE))
        self.assertEqual(read(self.output), b"")

    @unittest.skipIf(ON_WINDOWS or not os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_listing_that_cannot_be_written_gives_4(self):
        with open("/dev/full", "wb") as full:
            status, _, _ = run("x", self.input, self.output, stdout=full)
        self.assertEqual(status, 4)


# /proc/self/mem opens, and its first read fails: unmapped address 0.
@unittest.skipIf(ON_WINDOWS or not os.path.exists("/proc/self/mem"), "needs /proc/self/mem")
class UnreadableInput(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.output = self.tmp.file("out.bin", b"old content")

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_failed_read_ends_the_walk_and_gives_6(self):
        for mode, expected in (("x", MODE_DECODE), ("d", MODE_DUMP)):
            status, out, err = run(mode, "/proc/self/mem", self.output)
            self.assertEqual((status, out, err), (6, expected, b""), mode)
        self.assertEqual(read(self.output), b"")

    @unittest.skipIf(not os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_failed_write_wins_over_a_failed_read(self):
        with open("/dev/full", "wb") as full:
            status, _, _ = run("x", "/proc/self/mem", self.output, stdout=full)
        self.assertEqual(status, 4)


if __name__ == "__main__":
    unittest.main()
