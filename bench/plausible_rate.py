#!/usr/bin/env python3
"""How the plausible-header test answers real headers, and signatures inside entry data.

    bench/plausible_rate.py [--scan build/bin/plausible_scan] [--keep DIR]
                            [--small-files 200000] [--no-bench-archives]

Three sets of archives:
- real: every JAR and wheel on this machine, found as tests/extract/extract_real_archives_test.py
  finds them (all of them, not its first 60);
- made: archives that the tools here write from a small tree, each in several ways: Info-ZIP
  zip (deflated, stored, bzip2, encrypted, streamed to a pipe), 7-Zip (each of its ZIP methods,
  ZipCrypto and AES), Python's zipfile (each method, ZIP64 forced, streamed to a pipe), bsdtar
  (deflated, stored, streamed) and jar; a tool that is missing is left out;
- bench: the three archives of bench/extract_bench.py, made in DIR or reused from there.

Every local header that an archive's central directory names must be plausible: each one that
is not is printed, and the exit status is 1. Then the data of every entry, as it stands in the
archive, is searched for 50 4B 03 04: every one found there is not a header of that archive.
Those the test accepts are counted, apart from the headers of an archive stored whole inside an
entry (a JAR in a JAR), which are real headers, only of another archive. Since signatures in
data are rare, the test is also asked at every place of the data as if a signature stood there
(planted; again those headers apart): the rate at which the bytes after a signature pass.
Each answer is given the bytes from its place to the end of the file. The figures depend only
on the archives' bytes.
"""
import argparse
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "extract"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

GIB = 1 << 30
PLANTED_SHOWN = 30


class Scan:
    """The plausible_scan program, asked one request at a time."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)

    def ask(self, *fields):
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("plausible_scan ended")
            lines.append(line.rstrip("\n"))
            if not line.startswith(("accepted ", "planted ")):
                return lines

    def header(self, path, offset):
        return self.ask("header", offset, path)[0]

    def data(self, path, offset, length):
        """(places of signatures accepted, of places accepted with a signature planted there,
        count of signatures, count of those it could not tell)."""
        *places, counts = self.ask("data", offset, length, path)
        signatures, _, undecided, _ = map(int, counts.split()[1:])
        accepted = [int(p.split()[1]) for p in places if p.startswith("accepted ")]
        planted = [int(p.split()[1]) for p in places if p.startswith("planted ")]
        return accepted, planted, signatures, undecided

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


# --- The archives --------------------------------------------------------------------------------

def real_archives():
    import extract_real_archives_test as real
    real.AT_MOST = sys.maxsize
    return real.found_archives()


def make_tree(folder):
    """A small tree: text, incompressible bytes, an empty file, a folder, a UTF-8 name, and a
    stored archive of its own (whose headers stand in the data of the entry that holds it)."""
    rng = random.Random(7)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9)))
             for _ in range(500)]
    os.makedirs(os.path.join(folder, "docs", "empty"))
    with open(os.path.join(folder, "docs", "text.txt"), "wb") as f:
        f.write(b" ".join(rng.choices(words, k=300_000)))
    with open(os.path.join(folder, "noise.bin"), "wb") as f:
        f.write(rng.randbytes(3 << 20))
    open(os.path.join(folder, "nothing"), "wb").close()
    with open(os.path.join(folder, "docs", "caf\u00e9 \u00fcber.txt"), "wb") as f:
        f.write(b"caf\xc3\xa9\n" * 100)
    with zipfile.ZipFile(os.path.join(folder, "inner.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("inner/a.txt", b"inner " * 1000)
        z.writestr("inner/b.txt", b"more " * 1000)


class Unseekable(io.RawIOBase):
    """A file that cannot seek, as a pipe: zipfile puts the sizes after the data."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def python_archives(tree, out):
    files = []
    for parent, dirs, names in os.walk(tree):
        files += [os.path.join(parent, n) for n in sorted(names + dirs)]
    made = []
    for label, method in [("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED),
                          ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
        for how in ("file", "zip64", "pipe"):
            path = os.path.join(out, "python-%s-%s.zip" % (label, how))
            with open(path, "wb") as raw:
                target = Unseekable(raw) if how == "pipe" else raw
                with zipfile.ZipFile(target, "w", method) as z:
                    for f in files:
                        name = os.path.relpath(f, tree)
                        if os.path.isdir(f):
                            z.writestr(name + "/", b"")
                            continue
                        with open(f, "rb") as src, z.open(name, "w",
                                                          force_zip64=how == "zip64") as dst:
                            shutil.copyfileobj(src, dst)
            made.append(path)
    return made


def tool_archives(tree, out):
    """(commands run in tree, writing the archive) for each tool that is here."""
    shell = {
        "zip": ["zip -q -r {a} .", "zip -q -r -0 {a} .", "zip -q -r -Z bzip2 {a} .",
                "zip -q -r -P secret {a} .", "zip -q -r - . > {a}",
                "cat docs/text.txt | zip -q - - > {a}", "zip -q -r -fz {a} ."],
        "7zz": ["7zz a -bd -tzip -mm=%s {a} ." % m
                for m in ("Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd")] +
               ["7zz a -bd -tzip -psecret -mem=ZipCrypto {a} .",
                "7zz a -bd -tzip -psecret -mem=AES256 {a} ."],
        "bsdtar": ["bsdtar --format zip -cf {a} .",
                   "bsdtar --format zip --options zip:compression=store -cf {a} .",
                   "bsdtar --format zip -cf - . > {a}",
                   "bsdtar --format zip --options zip:zip64 -cf {a} ."],
        "jar": ["jar cf {a} .", "jar cf0 {a} .", "jar c . > {a}"],
    }
    made = []
    for tool, commands in shell.items():
        if not shutil.which(tool):
            print("(%s is not here: left out)" % tool)
            continue
        for i, command in enumerate(commands):
            path = os.path.join(out, "%s-%d.zip" % (tool, i))
            run = subprocess.run(command.format(a=path), shell=True, cwd=tree,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if run.returncode != 0 or not zipfile.is_zipfile(path):
                print("(%s failed: %s)" % (command, run.stderr.decode(errors="replace")[:200]))
                continue
            made.append(path)
    return made


def bench_archives(keep, small_files):
    import extract_bench as bench
    os.makedirs(keep, exist_ok=True)
    paths = []
    for name, write in [("small-%d.zip" % small_files, bench.write_small(small_files)),
                        ("big.zip", bench.write_big), ("stored.zip", bench.write_stored)]:
        path = os.path.join(keep, name)
        bench.made_archive(path, write)
        paths.append(path)
    return paths


# --- The count -----------------------------------------------------------------------------------

class Tally:
    def __init__(self):
        self.archives = self.headers = self.data_bytes = self.signatures = 0
        self.accepted = self.nested = self.undecided = self.planted = self.planted_nested = 0
        self.refused = []
        self.false_accepted = []
        self.planted_at = []


def inner_headers(path, data_start, length):
    """The offsets in the file of the local headers of an archive stored as this entry's data."""
    with open(path, "rb") as f:
        f.seek(data_start)
        data = f.read(length)
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return {data_start + i.header_offset for i in z.infolist()}
    except (zipfile.BadZipFile, ValueError, EOFError):
        return set()


def count_archive(scan, path, tally):
    with zipfile.ZipFile(path) as z:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
    tally.archives += 1
    with open(path, "rb") as f:
        for info in infos:
            f.seek(info.header_offset)
            fixed = f.read(30)
            if len(fixed) < 30 or fixed[:4] != b"PK\x03\x04":
                continue
            tally.headers += 1
            answer = scan.header(path, info.header_offset)
            if answer != "plausible":
                tally.refused.append((path, info.filename, answer, fixed.hex()))
            l_name, l_extra = struct.unpack_from("<HH", fixed, 26)
            start = info.header_offset + 30 + l_name + l_extra
            accepted, planted, signatures, undecided = scan.data(path, start, info.compress_size)
            tally.data_bytes += info.compress_size
            tally.signatures += signatures
            tally.undecided += undecided
            if accepted or planted:
                nested = inner_headers(path, start, info.compress_size)
                in_nested = sum(at in nested for at in planted)
                tally.planted += len(planted) - in_nested
                tally.planted_nested += in_nested
                tally.planted_at += [(path, info.filename, at)
                                     for at in planted if at not in nested]
                for at in accepted:
                    if at in nested:
                        tally.nested += 1
                    else:
                        tally.accepted += 1
                        tally.false_accepted.append((path, info.filename, at))


def rate(n, d):
    return "%.3g" % (n / d) if d else "-"


def report(tallies):
    print("\n| set | archives | headers | refused | entry data, GiB | signatures in data | "
          "accepted (false) | headers of stored archives | cannot tell | planted places "
          "accepted | per signature | per GiB |")
    print("|" + "---|" * 12)
    total = Tally()
    for label, t in list(tallies.items()) + [("all", None)]:
        if t is None:
            t = total
        else:
            for k in ("archives", "headers", "data_bytes", "signatures", "accepted", "nested",
                      "undecided", "planted", "planted_nested"):
                setattr(total, k, getattr(total, k) + getattr(t, k))
            total.refused += t.refused
            total.false_accepted += t.false_accepted
            total.planted_at += t.planted_at
        print("| %s | %d | %d | %d | %.3f | %d | %d | %d | %d | %d of %d (%s) | %s | %s |" % (
            label, t.archives, t.headers, len(t.refused), t.data_bytes / GIB, t.signatures,
            t.accepted, t.nested, t.undecided, t.planted, t.data_bytes,
            rate(t.planted, t.data_bytes), rate(t.accepted, t.signatures - t.nested),
            rate(t.accepted, t.data_bytes / GIB)))
    print("\nper signature: false headers accepted / signatures in data that are no archive's "
          "headers; per GiB: false headers accepted / GiB of entry data. Planted: the places "
          "of entry data at which the bytes after a signature would pass.")
    # With none accepted, the rule of three: below 3 / places at 95 % confidence.
    places_rate = max(total.planted, 3 if not total.planted else 0) / max(total.data_bytes, 1)
    print("expected false headers: %s%.3g per signature (the planted rate); per GiB, %.3g with "
          "signatures as often as in random bytes (2^-32 a place)" % (
              "" if total.planted else "below (95 %) ", places_rate,
              places_rate * GIB / (1 << 32)))
    for path, name, at in total.planted_at[:PLANTED_SHOWN]:
        with open(path, "rb") as f:
            f.seek(at + 4)
            fixed = f.read(26)
        print("planted, accepted: %s, entry %s, at %d: %s" % (path, name, at, fixed.hex()))
    for path, name, at in total.false_accepted:
        print("accepted inside data: %s, entry %s, at %d" % (path, name, at))
    for path, name, answer, fixed in total.refused:
        print("REFUSED: %s, entry %s: %s (fixed bytes %s)" % (path, name, answer, fixed))
    return not total.refused


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scan", default=os.path.join("build", "bin", "plausible_scan"))
    parser.add_argument("--keep", default=None,
                        help="make the benchmark's archives here, or reuse them (default: a "
                             "temporary folder)")
    parser.add_argument("--small-files", type=int, default=200_000,
                        help="files in the benchmark's small archive")
    parser.add_argument("--no-bench-archives", action="store_true")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="plausible_rate.")
    scan = Scan(os.path.abspath(args.scan))
    try:
        tree, out = os.path.join(tmp, "tree"), os.path.join(tmp, "made")
        os.makedirs(out)
        make_tree(tree)
        sets = {"real": real_archives(),
                "made": python_archives(tree, out) + tool_archives(tree, out)}
        if not args.no_bench_archives:
            sets["bench"] = bench_archives(args.keep or os.path.join(tmp, "bench"),
                                           args.small_files)
        tallies = {}
        for label, paths in sets.items():
            tallies[label] = Tally()
            for path in paths:
                count_archive(scan, path, tallies[label])
            print("%s: %d archives" % (label, len(paths)), flush=True)
        return 0 if report(tallies) else 1
    finally:
        scan.close()
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
