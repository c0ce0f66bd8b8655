"""The installed layout: cmake --install to a fresh prefix gives the program, its two private
decoder libraries and the manual page where packaging expects them; the installed program finds
its libraries in lib/zipwalk/ by its RUNPATH, which LD_LIBRARY_PATH still overrides. The
manual page is the one configured with the version, and the user's scripts are examples."""
import os
import subprocess
import unittest

from harness import RUNNER, TempDir, lines_of, read, with_doubles
from sample import SAMPLE, SOURCE_DIR, sample_decoded
from zipfixture import Entry, archive

BUILD_DIR = os.environ.get("ZIPWALK_BUILD_DIR", "build")
CMAKE = os.environ.get("ZIPWALK_CMAKE", "cmake")
LAYOUT = ["bin/zipwalk", "lib/zipwalk/libdejpg_corvane64.so",
          "lib/zipwalk/libdepmp_corvane64.so", "share/doc/zipwalk/README.md",
          "share/doc/zipwalk/examples/make_archive.py", "share/doc/zipwalk/examples/same_file.py",
          "share/doc/zipwalk/examples/split_output.py", "share/man/man1/zipwalk.1"]
# The AArch64 tree ships ISA-L beside the libraries: no libisal2:arm64 stands beside the native one.
if os.environ.get("ZIPWALK_DEB_ARCH") == "arm64":
    LAYOUT = sorted(LAYOUT + ["lib/zipwalk/libisal.so.2"])
EXAMPLES = ["make_archive.py", "split_output.py"]  # programs; same_file.py is their module


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDir()
        cls.prefix = os.path.join(cls.tmp.path, "prefix with space")
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix],
                       stdout=subprocess.DEVNULL, check=True)
        cls.program = os.path.join(cls.prefix, "bin", "zipwalk")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_installed(self, *args, env=None):
        proc = subprocess.run(RUNNER + [self.program, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, cwd=self.tmp.path, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def test_layout(self):
        self.assertEqual(files_under(self.prefix), LAYOUT)
        self.assertEqual(read(os.path.join(self.prefix, LAYOUT[-1])),
                         read(os.path.join(BUILD_DIR, "doc", "zipwalk.1")))
        for name in EXAMPLES:
            installed = os.path.join(self.prefix, "share", "doc", "zipwalk", "examples", name)
            self.assertEqual(read(installed), read(os.path.join(SOURCE_DIR, "tools", name)))
            self.assertTrue(os.access(installed, os.X_OK), name)
        self.assertEqual(read(os.path.join(self.prefix, "share", "doc", "zipwalk", "README.md")),
                         read(os.path.join(SOURCE_DIR, "README.md")))

    def test_the_installed_program_decodes_the_sample(self):
        out = os.path.join(self.tmp.path, "sample.out")
        status, listing, err = self.run_installed("x", SAMPLE, out)
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(lines_of(listing))
        self.assertEqual(read(out), sample_decoded())

    def test_ld_library_path_still_puts_other_libraries_in_their_place(self):
        data, lines, _ = archive([Entry(b"a.mp3", b"copied by the double", method=94)])
        source = self.tmp.file("in.zip", data)
        out = os.path.join(self.tmp.path, "double.out")
        status, listing, _ = self.run_installed("x", source, out, env=with_doubles())
        self.assertEqual((status, lines_of(listing)), (0, lines))
        self.assertEqual(read(out), b"copied by the double")


if __name__ == "__main__":
    unittest.main()
