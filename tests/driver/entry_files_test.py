"""Extract mode's files: folders swapped for links while entries come out take no write
outside the folder; a low limit on descriptors costs no entry; a path deeper than the system's
path limit comes out; clashes are numbered as they stand, whatever the last entry's folders
were; a refused folder says why; a Windows folder given as a \\\\?\\ path is taken as it
stands."""
import ctypes
import json
import os
import resource
import threading
import unittest

from harness import NEWLINE, ON_WINDOWS, TempDir, run
from zipfixture import Entry, archive

RENAME_EXCHANGE = 2
AT_FDCWD = -100


def manifest_paths(test, out):
    """The path of every entry in the manifest, in order (None where it wrote nothing)."""
    lines = [json.loads(line) for line in out.split(NEWLINE)[:-1]]
    return [r["path"] for r in lines if r.get("record") == "local_header"]


def read_deep(folder, path):
    """The bytes of the file at path under folder, opened one folder at a time: the path may be
    longer than the system takes whole."""
    *parents, name = path.split("/")
    at = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for parent in parents:
            inner = os.open(parent, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(at)
            at = inner
        fd = os.open(name, os.O_RDONLY, dir_fd=at)
        with os.fdopen(fd, "rb") as f:
            return f.read()
    finally:
        os.close(at)


def files_under(folder):
    """Every regular file under folder, links not followed."""
    return [os.path.join(at, name) for at, _, names in os.walk(folder) for name in names
            if not os.path.islink(os.path.join(at, name))]


class Exchanger(threading.Thread):
    """Swaps each of folder's given folders with a link to outside, taking them in turns, over
    and over, from the moment each is made until told to stop."""

    def __init__(self, folder, names, outside):
        super().__init__(daemon=True)
        self.folder, self.names, self.outside = folder, names, outside
        self.stop, self.swaps = threading.Event(), 0

    def run(self):
        libc = ctypes.CDLL(None, use_errno=True)
        pairs = {}
        while not self.stop.is_set():
            for name in self.names:
                real = os.path.join(self.folder, name)
                if name not in pairs:
                    if not os.path.isdir(real):
                        continue
                    link = os.path.join(self.folder, "swap-" + name)
                    os.symlink(self.outside, link)
                    pairs[name] = (real.encode(), link.encode())
                real, link = pairs[name]
                if libc.renameat2(AT_FDCWD, real, AT_FDCWD, link, RENAME_EXCHANGE) == 0:
                    self.swaps += 1


class EntryFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir()

    def tearDown(self):
        self.tmp.cleanup()

    def extract(self, entries, folder="out"):
        """Runs extract mode on the entries into folder (under the test's own, unless it is a
        Windows path); returns the status, the manifest's paths, standard error and the folder."""
        source = self.tmp.file("in.zip", archive(entries)[0])
        target = folder if folder.startswith("\\\\") else os.path.join(self.tmp.path, folder)
        status, out, err = run("e", source, target)
        return status, manifest_paths(self, out), err, target

    @unittest.skipIf(ON_WINDOWS, "renameat2 swaps the folder on Linux only")
    def test_a_folder_swapped_for_a_link_takes_no_write_outside(self):
        # Folders below the swapped ones widen the window of a walk that resolves paths whole;
        # entries take turns among the folders, so swaps hit folders held open and, with more
        # folders than are held, folders opened again. A few rounds make a leak all but certain.
        count = 20000
        for folders in (1, 8, 300):
            with self.subTest(folders=folders):
                names = ["a%d" % k for k in range(folders)]
                source = self.tmp.file("in%d.zip" % folders, archive(
                    [Entry(b"%s/b/c/f%05d" % (names[i % folders].encode(), i), b"%d" % i)
                     for i in range(count)])[0])
                outside = os.path.join(self.tmp.path, "outside%d" % folders)
                folder = os.path.join(self.tmp.path, "out%d" % folders)
                os.mkdir(outside)
                exchanger = Exchanger(folder, names, outside)
                exchanger.start()
                try:
                    status, out, err = run("e", source, folder)
                finally:
                    exchanger.stop.set()
                    exchanger.join()
                self.assertGreater(exchanger.swaps, 0)
                self.assertEqual(os.listdir(outside), [])
                self.assertEqual((status, err), (0, b""))
                paths = manifest_paths(self, out)
                self.assertEqual(len(paths), count)
                self.assertNotIn(None, paths)
                self.assertEqual(len(files_under(folder)), count)

    @unittest.skipIf(ON_WINDOWS, "a limit on descriptors is Linux's")
    def test_a_low_limit_on_descriptors_lets_go_of_folders_held(self):
        # More folders taking turns than the process may hold descriptors.
        folders, limit = 100, 32
        entries = [Entry(b"d%03d/e/f%d" % (i % folders, i), b"%d" % i) for i in range(3 * folders)]
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
        try:
            status, paths, err, folder = self.extract(entries)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(paths, [e.name.decode() for e in entries])
        self.assertEqual(len(files_under(folder)), len(entries))

    def test_a_path_beyond_the_path_limit_comes_out(self):
        deep = "/".join("component-%03d" % i for i in range(300))
        half = "/".join("component-%03d" % i for i in range(150))
        entries = [(deep + "/leaf.txt", b"leaf"), (deep + "/beside.txt", b"beside"),
                   (half + "/branch/twig.txt", b"twig"), (deep + "/back.txt", b"back")]
        self.assertGreater(len(entries[0][0]), 4096)
        status, paths, err, folder = self.extract([Entry(n.encode(), c) for n, c in entries])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(paths, [n for n, _ in entries])
        for name, content in entries:
            self.assertEqual(read_deep(folder, name), content, name[-40:])

    def test_clashes_are_numbered_where_they_stand(self):
        # (entry names, the paths they come out at); folder entries end in '/'.
        cases = [
            (["same.txt"] * 4, ["same.txt", "same (2).txt", "same (3).txt", "same (4).txt"]),
            (["x", "x/a", "x/b", "x", "x/c"], ["x", "x (2)/a", "x (2)/b", "x (3)", "x (2)/c"]),
            (["p/q/r.txt", "p/q", "p/q/s.txt", "p/q", "p/t.txt"],
             ["p/q/r.txt", "p/q (2)", "p/q/s.txt", "p/q (3)", "p/t.txt"]),
            (["d/e/f/g.txt", "d/e/", "d/e/h.txt", "d/", "d/e/f/g.txt", "d/e/f/g.txt"],
             ["d/e/f/g.txt", "d/e", "d/e/h.txt", "d", "d/e/f/g (2).txt", "d/e/f/g (3).txt"]),
            (["n.txt", "m.txt", "n.txt", "m.txt", "n.txt"],
             ["n.txt", "m.txt", "n (2).txt", "m (2).txt", "n (3).txt"]),
            (["a/x", "b/x", "a/x", "b/x", "a/x"], ["a/x", "b/x", "a/x (2)", "b/x (2)", "a/x (3)"]),
            (["x", "x/a", "y/b", "x/c", "y/d"], ["x", "x (2)/a", "y/b", "x (2)/c", "y/d"]),
            (["k/a.txt", "k", "j/b.txt", "k/c.txt"], ["k/a.txt", "k (2)", "j/b.txt", "k/c.txt"]),
        ]
        for i, (names, expected) in enumerate(cases):
            with self.subTest(names=names):
                entries = [Entry(n.encode(), b"" if n.endswith("/") else b"%d" % k)
                           for k, n in enumerate(names)]
                status, paths, err, folder = self.extract(entries, "out%d" % i)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(paths, expected)
                for k, (name, path) in enumerate(zip(names, paths)):
                    if not name.endswith("/"):
                        self.assertEqual(read_deep(folder, path), b"%d" % k, path)

    def test_a_refused_folder_says_why(self):
        self.tmp.file("a file", b"kept")
        os.mkdir(os.path.join(self.tmp.path, "full"))
        self.tmp.file(os.path.join("full", "kept.txt"), b"kept")
        cases = [("full", "the folder is not empty"), ("a file", "it is not a folder"),
                 (os.path.join("missing", "out"), "its parent folder does not exist")]
        for name, why in cases:
            with self.subTest(name):
                status, paths, err, target = self.extract([Entry(b"a.txt", b"a")], name)
                self.assertEqual((status, paths), (3, []))
                self.assertEqual(err, b"zipwalk: %s: %s%s" % (target.encode(), why.encode(),
                                                              NEWLINE))

    @unittest.skipUnless(ON_WINDOWS, "a Windows path")
    def test_a_long_path_folder_is_taken_as_it_stands(self):
        # Wine's drive Z: is the root.
        folder = "\\\\?\\Z:" + os.path.join(self.tmp.path, "out").replace("/", "\\")
        status, paths, err, _ = self.extract([Entry(b"sub/a.txt", b"a")], folder)
        self.assertEqual((status, err, paths), (0, b"", ["sub/a.txt"]))
        self.assertEqual(read_deep(os.path.join(self.tmp.path, "out"), "sub/a.txt"), b"a")


if __name__ == "__main__":
    unittest.main()
