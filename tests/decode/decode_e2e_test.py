"""Decoding through the built program with test-double decoder libraries: which entries are
decoded, in which order the libraries are called, and what reaches the output file."""
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

from harness import DOUBLES, ON_WINDOWS, PROGRAM, RUNNER, TempDir, lines_of, read, run, with_doubles
from zipfixture import Entry, archive, data_descriptor, end_of_central_dir, local_header
from zipmodel import listing_lines


class Decode(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()
        self.out = self.tmp.file("out.bin")
        self.log = self.tmp.file("calls.log", b"")

    def tearDown(self):
        self.tmp.cleanup()

    def decode(self, data, status=0, **config):
        got, out, err = run("x", self.tmp.file("in.zip", data), self.out,
                            env=with_doubles(log=self.log, **config))
        self.assertEqual((got, err), (status, b""))
        return lines_of(out), read(self.out)

    def calls(self, *kinds):
        words = [line.split()[:2] for line in read(self.log).decode().splitlines()]
        return [" ".join(w) for w in words if w[1] in kinds]

    def test_mp3_then_jpeg_outputs_adjacent_and_quit_before_next_init(self):
        mp3, jpg = os.urandom(150000), os.urandom(70001)
        data, lines, _ = archive([Entry(b"a.mp3", mp3, method=94),
                                  Entry(b"b.txt", b"skipped", method=8),
                                  Entry(b"c.jpg", jpg, method=96)])
        got_lines, output = self.decode(data, depmp="take=1000,give=333")
        self.assertEqual(got_lines, lines)
        self.assertEqual(output, mp3 + jpg)
        self.assertEqual(self.calls("Init", "Quit"),
                         ["depmp Init", "depmp Quit", "dejpg Init", "dejpg Quit"])

    def test_only_a_whole_method_of_94_or_96_is_decoded(self):
        entries = [Entry(b"x", b"data-%d" % m, method=m) for m in (0x015E, 0x0160, 93, 95, 0)]
        data, lines, _ = archive(entries)
        self.assertEqual(self.decode(data), (lines, b""))
        self.assertEqual(self.calls("Init"), [])

    def test_a_refusing_library_costs_only_its_entry(self):
        data, lines, _ = archive([Entry(b"a.jpg", b"PK\x03\x04" * 10, method=96),
                                  Entry(b"b.mp3", b"kept", method=94)])
        self.assertEqual(self.decode(data, 7, dejpg="refuse"), (lines, b"kept"))
        self.assertEqual(self.calls("Init", "Quit"),
                         ["dejpg Init", "depmp Init", "depmp Quit"])

    def test_the_rest_of_an_entry_after_an_early_end_is_scanned(self):
        hidden = local_header(name=b"hidden", csize=2) + b"zz"
        body = b"0123456789" + hidden
        data, _, _ = archive([Entry(b"a.mp3", body, method=94)])
        # The library's own end, 0 or not, leaves bytes other than the stored ones: 7 either way.
        for end in (0, -1):
            lines, output = self.decode(data, 7, depmp=f"stop=10,end={end}")
            self.assertEqual(output, b"0123456789")
            self.assertIn(b' name[] = "hidden"', lines)

    def test_an_entry_not_decoded_gives_7_and_costs_only_itself(self):
        data, lines, _ = archive([Entry(b"a.mp3", b"first", method=94),
                                  Entry(b"b.jpg", b"second", method=96)])
        cases = [
            ({"depmp": "refuse"}, 7, b"second"),
            ({"depmp": "end=-1"}, 7, b"firstsecond"),
            ({"dejpg": "breach=overcount"}, 7, b"first"),
            ({"dejpg": "breach=idle"}, 7, b"first"),
            ({"depmp": "stop=2"}, 7, b"fisecond"),
            ({}, 0, b"firstsecond"),
        ]
        for config, status, output in cases:
            with self.subTest(config):
                self.assertEqual(self.decode(data, status, **config), (lines, output))

    def test_streamed_entries_decode_up_to_the_next_record_signature(self):
        """Entries whose sizes follow their data: the decoder gets the bytes the scan would
        pass over, so the listing is what it would be without decoding."""
        jpg, mp3 = b"jpeg data PK\x05 no record", os.urandom(200000).replace(b"PK", b"pk")
        plain = Entry(b"p.txt", b"stored", descriptor=True)
        streamed_jpg = Entry(b"a.jpg", jpg, method=96, descriptor=True)
        streamed_mp3 = Entry(b"b.mp3", mp3, method=94, descriptor=True)
        data, lines, _ = archive([plain, streamed_jpg, streamed_mp3])
        self.assertEqual(self.decode(data), (lines, jpg + mp3))
        self.assertEqual(self.decode(data, depmp="take=1,give=7"), (lines, jpg + mp3))
        self.assertEqual(self.decode(data, 7, dejpg="refuse"), (lines, mp3))
        self.assertEqual(self.decode(data, 7, dejpg="stop=4"), (lines, jpg[:4] + mp3))

        # A descriptor without its signature is offered too, up to the next local header; a
        # signature inside the data ends the entry there, as the scan lists a record there.
        header = local_header(flags=8, method=96, name=b"c.jpg")
        unsigned = header + b"abc" + struct.pack("<III", 1, 3, 3)
        inside = header + b"ab" + local_header(name=b"inner") + b"cd"
        end = end_of_central_dir()
        for stream, output in ((unsigned + unsigned + end,
                                (b"abc" + struct.pack("<III", 1, 3, 3)) * 2),
                               (inside + end, b"ab")):
            self.assertEqual(self.decode(stream), (listing_lines(stream, False), output))

        # Flag 3 with a real cSize decodes that size; a cSize of 0 without the flag, nothing.
        sized = (local_header(flags=8, method=96, csize=2, name=b"s") + b"xy"
                 + data_descriptor(zlib.crc32(b"xy"), 2, 2) + end)
        unflagged = local_header(method=96, name=b"z") + b"xy" + end
        self.assertEqual(self.decode(sized)[1], b"xy")
        self.assertEqual(self.decode(unflagged)[1], b"")

    def test_a_streamed_entry_ends_at_a_signature_split_across_a_block_end(self):
        header = local_header(flags=8, method=94, name=b"s.mp3")
        for split in range(0, 5):  # bytes of the descriptor's signature in the first block
            with self.subTest(split=split):
                size = 65536 - len(header) - split
                data = bytes(i * 7 % 80 for i in range(size))  # never 0x50
                stream = (header + data + data_descriptor(zlib.crc32(data), size, size)
                          + local_header(name=b"next") + end_of_central_dir())
                self.assertEqual(self.decode(stream), (listing_lines(stream, False), data))

    def test_input_ending_inside_an_entry(self):
        data, _, _ = archive([Entry(b"a.mp3", b"m" * 5000, method=94)])
        cut = data[:30 + 5 + 1234]
        lines, output = self.decode(cut, 7)
        self.assertEqual(output, b"m" * 1234)
        self.assertEqual(lines, listing_lines(cut, False))

    def test_what_stored_values_prove_at_their_edges(self):
        """Each row: the stream, the copying decoder's configuration, and the status."""
        body = bytes(range(200)) * 5
        crc = zlib.crc32(body)
        end = end_of_central_dir()

        def sized(usize, data=body, csize=None, crc=crc):
            csize = len(data) if csize is None else csize
            return (local_header(method=94, crc=crc, csize=csize, usize=usize, name=b"a.mp3")
                    + data)

        streamed = local_header(flags=8, method=94, name=b"s.mp3") + body
        d16 = data_descriptor(crc, len(body), len(body))
        d24 = d16 + bytes(8)  # A == n and B == 0: the bytes after it decide the form
        # A decoder that ends after `body` although the header gives more data, in which an
        # end record stands: the scan finds it, but the data had to arrive whole all the same.
        early = sized(len(body), body + end + bytes(100))
        early_data_end = len(early)
        rows = [
            ("uSize as stored", sized(len(body)) + end, "", 0),
            ("uSize 0xFFFFFFFF without a ZIP64 block is that size", sized(0xFFFFFFFF) + end, "", 7),
            ("a whole 16-byte descriptor", streamed + d16 + end, "", 0),
            ("a whole 16-byte descriptor, another CRC-32",
             streamed + data_descriptor(crc ^ 1, len(body), len(body)) + end, "", 7),
            ("the decoder ends early, its data all there", early + end, f"stop={len(body)}", 0),
        ]
        rows += [(f"16-byte descriptor cut {k} bytes in", streamed + d16[:k], "", 8)
                 for k in (4, 9, 15)]
        rows += [(f"24-byte descriptor cut {k} bytes in: the end gave it 16 bytes",
                  streamed + d24[:k], "", 8) for k in (16, 19)]
        rows += [(f"the decoder ends early, the input {k} bytes before its data's end",
                  early[:early_data_end - k], f"stop={len(body)}", 8) for k in (1, 60)]
        for what, stream, depmp, status in rows:
            with self.subTest(what):
                lines, _ = self.decode(stream, status, depmp=depmp)
                if not depmp:  # the model's decoders never end early
                    self.assertEqual(lines, listing_lines(stream, False))

    @unittest.skipIf(ON_WINDOWS or not os.path.exists("/dev/full"), "needs /dev/full")
    def test_decoded_bytes_that_cannot_be_written_give_4(self):
        data, _, _ = archive([Entry(b"a.mp3", os.urandom(200000), method=94)])
        status, _, _ = run("x", self.tmp.file("in.zip", data), "/dev/full", env=with_doubles())
        self.assertEqual(status, 4)


@unittest.skipIf(ON_WINDOWS, "the Linux loader")
class Binding(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_libraries_are_needed_by_name_through_a_runpath(self):
        dynamic = subprocess.run(["readelf", "-d", PROGRAM], stdout=subprocess.PIPE,
                                 check=True).stdout.decode()
        self.assertIn("[libdepmp_corvane64.so]", dynamic)
        self.assertIn("[libdejpg_corvane64.so]", dynamic)
        # Beside the program in the build tree, in lib/zipwalk/ once installed.
        self.assertIn("(RUNPATH)            Library runpath: [$ORIGIN:$ORIGIN/../lib/zipwalk]",
                      dynamic)
        self.assertNotIn("(RPATH)", dynamic)

    def test_the_stack_stays_non_executable(self):
        segments = subprocess.run(["readelf", "-lW", PROGRAM], stdout=subprocess.PIPE,
                                  check=True).stdout.decode()
        stack = [line.split() for line in segments.splitlines() if "GNU_STACK" in line]
        self.assertEqual(len(stack), 1)
        self.assertNotIn("E", stack[0][-2])

    def copy_program(self, with_libraries):
        folder = self.tmp.file("installed")
        os.makedirs(folder)
        shutil.copy(PROGRAM, folder)
        if with_libraries:
            for name in ("libdepmp_corvane64.so", "libdejpg_corvane64.so"):
                shutil.copy(os.path.join(os.path.dirname(PROGRAM), name), folder)
            # The AArch64 tree's ISA-L stands beside the program too.
            isal = os.path.join(os.path.dirname(PROGRAM), "libisal.so.2")
            if os.path.exists(isal):
                shutil.copy(isal, folder)
        return os.path.join(folder, os.path.basename(PROGRAM))

    def run_copy(self, program, env):
        data, _, _ = archive([Entry(b"a.mp3", b"decoded by a double", method=94)])
        source = self.tmp.file("in.zip", data)
        out = self.tmp.file("out.bin")
        proc = subprocess.run(RUNNER + [program, "x", source, out], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env)
        return proc.returncode, read(out) if os.path.exists(out) else None

    def test_a_copy_with_its_libraries_runs_and_library_path_overrides_them(self):
        program = self.copy_program(with_libraries=True)
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        # The reference libraries beside it cannot decode a double's raw bytes: status 7.
        self.assertEqual(self.run_copy(program, env)[0], 7)
        self.assertEqual(self.run_copy(program, with_doubles()),
                         (0, b"decoded by a double"))

    def test_a_missing_library_stops_the_program_before_it_starts(self):
        program = self.copy_program(with_libraries=False)
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        status, output = self.run_copy(program, env)
        self.assertEqual((status, output), (127, None))


if __name__ == "__main__":
    unittest.main()
