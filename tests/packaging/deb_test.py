"""The Debian package, made by CPack into a folder of its own: its name, files and control
fields, the manual page compressed as Debian keeps it, the user's scripts as examples, and the
program unpacked from it (never installed on this machine) decoding the sample archive."""
import glob
import gzip
import os
import re
import subprocess
import unittest

from harness import RUNNER, TempDir, lines_of, read
from sample import SAMPLE, SOURCE_DIR, sample_decoded

BUILD_DIR = os.environ.get("ZIPWALK_BUILD_DIR", "build")
CPACK = os.environ.get("ZIPWALK_CPACK", "cpack")
VERSION = os.environ.get("ZIPWALK_VERSION", "")
ARCH = os.environ.get("ZIPWALK_DEB_ARCH", "amd64")
EXAMPLES = ["make_archive.py", "same_file.py", "split_output.py"]
FILES = ["./usr/bin/zipwalk", "./usr/lib/zipwalk/libdejpg_corvane64.so",
         "./usr/lib/zipwalk/libdepmp_corvane64.so", "./usr/share/doc/zipwalk/README.md",
         "./usr/share/doc/zipwalk/copyright",
         *("./usr/share/doc/zipwalk/examples/" + name for name in EXAMPLES),
         "./usr/share/man/man1/zipwalk.1.gz"]
if ARCH == "arm64":  # ISA-L, shipped beside the libraries (cmake/isal-arm64.cmake)
    FILES = sorted(FILES + ["./usr/lib/zipwalk/libisal.so.2"])


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], stdout=subprocess.PIPE, check=True,
                          text=True).stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        made = os.path.join(cls.tmp.path, "made")
        proc = subprocess.run([CPACK, "-G", "DEB", "--config",
                               os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", made],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            raise AssertionError("cpack failed:\n" + proc.stdout)
        cls.packages = glob.glob(os.path.join(made, "*.deb"))
        cls.package = cls.packages[0] if cls.packages else None
        cls.root = os.path.join(cls.tmp.path, "unpacked")
        if cls.package:
            dpkg_deb("-x", cls.package, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return dpkg_deb("-f", self.package, name).strip()

    def test_one_package_named_by_version_and_architecture(self):
        self.assertEqual([os.path.basename(p) for p in self.packages],
                         [f"zipwalk_{VERSION}_{ARCH}.deb"])

    def test_files(self):
        listed = [line.split()[-1] for line in dpkg_deb("-c", self.package).splitlines()]
        self.assertEqual(sorted(p for p in listed if not p.endswith("/")), FILES)

    def test_control_fields(self):
        self.assertEqual([self.field(f) for f in ("Package", "Version", "Architecture")],
                         ["zipwalk", VERSION, ARCH])
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 2)
        self.assertTrue(all(len(line) < 80 for line in description), description)

    def test_depends_names_the_packages_of_the_libraries_used(self):
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # The dependency of libjxl is known only by the file dejpg loads, not by linking.
        for library in ("libc6", r"libdeflate\d+", r"liblzma\d+", r"libjxl[\d.]+", r"libssl\d+"):
            self.assertTrue(any(re.fullmatch(library, d) for d in depends), (library, depends))

    def test_manual_page_is_compressed_as_debian_keeps_it(self):
        page = read(os.path.join(self.root, FILES[-1][2:]))
        flags, mtime, extra_flags = page[3], int.from_bytes(page[4:8], "little"), page[8]
        # gzip -9n: no file name, no time stamp, best compression.
        self.assertEqual((page[:3], flags & 0x08, mtime, extra_flags), (b"\x1f\x8b\x08", 0, 0, 2))
        self.assertEqual(gzip.decompress(page), read(os.path.join(BUILD_DIR, "doc", "zipwalk.1")))

    def test_the_scripts_are_examples_as_in_the_source_and_suggest_what_they_run(self):
        for name in EXAMPLES:
            path = os.path.join(self.root, "usr", "share", "doc", "zipwalk", "examples", name)
            self.assertEqual(read(path), read(os.path.join(SOURCE_DIR, "tools", name)))
        suggests = [s.split()[0] for s in self.field("Suggests").split(", ")]
        self.assertEqual(suggests, ["python3", "xz-utils", "libjxl-tools"])

    def test_copyright_is_machine_readable_and_gives_our_licence(self):
        text = read(os.path.join(self.root, "usr", "share", "doc", "zipwalk", "copyright")).decode()
        header, *paragraphs = text.split("\n\n")
        self.assertRegex(header, r"^Format: https://www\.debian\.org/doc/packaging-manuals/"
                                 r"copyright-format/1\.0/\n")
        self.assertIn("Files: *\nCopyright: ", paragraphs[0])
        self.assertTrue(paragraphs[0].endswith("License: Expat"))
        self.assertTrue(paragraphs[1].startswith("License: Expat\n Permission is hereby granted"))

    def test_the_unpacked_program_decodes_the_sample(self):
        out = os.path.join(self.tmp.path, "sample.out")
        program = os.path.join(self.root, "usr", "bin", "zipwalk")
        proc = subprocess.run(RUNNER + [program, "x", SAMPLE, out],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertTrue(lines_of(proc.stdout))
        self.assertEqual(read(out), sample_decoded())


if __name__ == "__main__":
    unittest.main()
