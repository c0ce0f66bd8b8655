"""The Windows build as the loader sees it: what zipwalk.exe and the decoder DLLs import and
export, and which DLLs beside a copy of zipwalk.exe let it start and decode."""
import os
import re
import shutil
import subprocess
import unittest

from harness import DOUBLES, PROGRAM, RUNNER, TempDir, listing, read
from zipfixture import Entry, archive

OBJDUMP = os.environ.get("ZIPWALK_OBJDUMP", "x86_64-w64-mingw32-objdump")
BIN = os.path.dirname(PROGRAM)
# The placeholders stand beside the program when the build asks for them; otherwise in a folder
# of their own, and the reference DLLs beside the program, with libjxl's decoder DLL that dejpg
# loads on first use.
PLACEHOLDERS = (os.path.join(BIN, "placeholder")
                if os.path.isdir(os.path.join(BIN, "placeholder")) else BIN)
JXL_DLL = "libjxl_dec.dll"
EXPORTS = {
    "depmp_corvane64.dll": {"depmp_Init", "depmp_Decompress", "depmp_Quit"},
    "dejpg_corvane64.dll": {"dejpg_Init", "dejpg_Decompress", "dejpg_Quit"},
}
# DLLs that every Windows x64 installation has. Anything else would have to ship beside the
# .exe; the C and C++ runtimes of the compiler in particular are linked in statically.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll"}
# The loader's status for a DLL it cannot find. Windows reports it whole; Wine passes it on as
# a Unix exit status, which keeps only its low byte (53).
STATUS_DLL_NOT_FOUND = 0xC0000135


def pe_tables(path):
    return subprocess.run([OBJDUMP, "-p", path], stdout=subprocess.PIPE, check=True,
                          text=True).stdout


def imports(path):
    """{DLL name in lower case: set of the function names imported from it}."""
    result, current = {}, None
    for line in pe_tables(path).splitlines():
        name = re.match(r"\s*DLL Name: (\S+)", line)
        if name:
            current = result.setdefault(name.group(1).lower(), set())
        elif current is not None and re.match(r"\s*[0-9a-f]+\s+\d+\s+\S+$", line):
            current.add(line.split()[-1])
        elif not line.strip():
            current = None
    return result


def exports(path):
    """The names in the export table."""
    text = pe_tables(path)
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"\[\s*\d+\] (\S+)", table))


class ImportsAndExports(unittest.TestCase):
    def test_the_program_needs_only_system_dlls_and_the_two_decoders_by_name(self):
        found = imports(PROGRAM)
        self.assertLessEqual(set(found) - set(EXPORTS), SYSTEM_DLLS)
        for dll, names in EXPORTS.items():
            self.assertEqual(found.get(dll), names, dll)

    def test_each_decoder_dll_exports_its_three_functions_and_needs_only_system_dlls(self):
        for folder in sorted({BIN, PLACEHOLDERS, DOUBLES}):
            for dll, names in EXPORTS.items():
                path = os.path.join(folder, dll)
                with self.subTest(path):
                    self.assertEqual(exports(path), names)
                    self.assertLessEqual(set(imports(path)), SYSTEM_DLLS)

    @unittest.skipIf(PLACEHOLDERS == BIN, "built with the placeholders beside the program")
    def test_libjxl_dll_needs_only_system_dlls_and_exports_only_its_decoder(self):
        path = os.path.join(BIN, JXL_DLL)
        self.assertLessEqual(set(imports(path)), SYSTEM_DLLS)
        names = exports(path)
        self.assertIn("JxlDecoderProcessInput", names)
        self.assertEqual({n for n in names if not n.startswith("JxlDecoder")}, {"JxlSignatureCheck"})


class Loader(unittest.TestCase):
    """Runs a copy of zipwalk.exe in a folder of its own, with the DLLs each case puts there."""

    def setUp(self):
        self.tmp = TempDir()
        data, self.lines, _ = archive([Entry(b"a.mp3", b"mp3 data", method=94),
                                       Entry(b"b.jpg", b"jpeg data", method=96)])
        self.input = self.tmp.file("in.zip", data)
        self.output = os.path.join(self.tmp.path, "out.bin")

    def tearDown(self):
        self.tmp.cleanup()

    def run_copy(self, dlls_from):
        folder = self.tmp.file("installed")
        os.makedirs(folder)
        shutil.copy(PROGRAM, folder)
        for source_folder, dll in dlls_from:
            shutil.copy(os.path.join(source_folder, dll), folder)
        program = os.path.join(folder, os.path.basename(PROGRAM))
        proc = subprocess.run(RUNNER + [program, "x", self.input, self.output],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        output = read(self.output) if os.path.exists(self.output) else None
        return proc.returncode, proc.stdout, output

    def test_a_missing_dll_stops_the_program_before_it_starts(self):
        cases = {"neither": [], "only depmp": [(BIN, "depmp_corvane64.dll")],
                 "only dejpg": [(BIN, "dejpg_corvane64.dll")]}
        for what, dlls in cases.items():
            with self.subTest(what):
                status, out, output = self.run_copy(dlls)
                self.assertIn(status, (STATUS_DLL_NOT_FOUND, STATUS_DLL_NOT_FOUND & 0xFF))
                self.assertEqual((out, output), (b"", None))
                shutil.rmtree(os.path.join(self.tmp.path, "installed"))

    def test_the_placeholders_let_it_run_and_skip_both_methods(self):
        # Refused entries are skipped, and the status says so.
        status, out, output = self.run_copy([(PLACEHOLDERS, dll) for dll in EXPORTS])
        self.assertEqual((status, out, output), (7, listing(*self.lines), b""))

    @unittest.skipIf(PLACEHOLDERS == BIN, "built with the placeholders beside the program")
    def test_the_reference_dlls_skip_what_they_cannot_decode_with_or_without_libjxl(self):
        # Without libjxl's DLL beside it, dejpg refuses every entry as a placeholder does.
        dlls = [(BIN, dll) for dll in EXPORTS]
        for what, extra in {"with libjxl": [(BIN, JXL_DLL)], "without libjxl": []}.items():
            with self.subTest(what):
                status, out, output = self.run_copy(dlls + extra)
                shutil.rmtree(os.path.join(self.tmp.path, "installed"))
                self.assertEqual((status, out, output), (7, listing(*self.lines), b""))

    def test_other_dlls_of_the_same_names_drop_in_beside_it(self):
        status, out, output = self.run_copy([(DOUBLES, dll) for dll in EXPORTS])
        self.assertEqual((status, out, output), (0, listing(*self.lines), b"mp3 datajpeg data"))


if __name__ == "__main__":
    unittest.main()
