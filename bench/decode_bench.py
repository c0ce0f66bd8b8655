#!/usr/bin/env python3
"""Decode throughput with the reference libraries: zipwalk x over archives made here, against
the libraries' own command-line tools decoding the same entries from files, best of a few runs;
with --exe, the Windows build too, under Wine.

    bench/decode_bench.py [--zipwalk build/bin/zipwalk] [--keep DIR]
        [--exe build-win64/bin/zipwalk.exe [--placeholders build-win64/bin/placeholder]]

The archives hold ~50 MiB of files as xz entries (method 94), a few hundred JPEG files as
JPEG XL transcodes (method 96), and both. The tools: `xz -dc` over all the .xz files in one process, and
djxl once per .jxl file (it takes one file), with one worker thread, as the library runs on
the caller's thread; djxl with its default threads is shown for reference. Every run's output
is checked against the originals.

The Windows rows run zipwalk.exe (the reference DLLs beside it) under wine64 in the build tree's
Wine prefix, under a persistent server, with the output in a regular file, interleaved round by
round with the Linux build on the same archive and with Wine's own start (`zipwalk.exe` with no
arguments, which ends at once), whose median is subtracted. Start-up: `zipwalk.exe d` on an
archive with no entry of method 94 or 96, with the reference DLLs and with a copy of the program
beside the placeholder DLLs, so only the DLLs differ.

Threads: 48 MiB of text as one xz stream of 8 blocks (xz's threaded format, which gives each
block's sizes, so depmp decodes the blocks on every core), and a 20 MiB part of it as one block,
in the threaded format (-T0) and in the plain one (-T1); each as the one entry of an archive.
zipwalk x against `xz -dc -T0` and `xz -dc -T1` on the same stream, median of interleaved
rounds, natively and (with --exe) under Wine, net of Wine's start. Beside the default libraries:
the copies that decode on one thread (tests/one_thread of each build tree, where it was built),
and any folder given with --libraries / --exe-libraries, such as an earlier build of depmp.

Small entries: 3,000 text files of 200 B to 2 KiB as xz entries, once in xz's threaded format
(-T0, one block each that gives its sizes) and once in the plain one (-T1), and 300 small JPEG
files as JPEG XL transcodes; each kind one archive. zipwalk x with the same libraries as the
threads rows, natively and (with --exe) under Wine, median of interleaved rounds, as
microseconds per entry (the process's start included, Wine's subtracted); the -T0 archive's
ratio to the -T1 one. --small-only runs just these.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import make_archive  # noqa: E402
from make_archive import METHOD_JPEG, METHOD_MP3, Entry  # noqa: E402
from rounds import interleaved, median_by_key  # noqa: E402

CJPEG = os.environ.get("CJPEG", "cjpeg")
DJXL = os.environ.get("DJXL", "djxl")
XZ = make_archive.XZ

XZ_FILES = 25
XZ_FILE_SIZE = 2 << 20
BASE_IMAGES = 10
JPEG_VARIANTS = 30  # per base image


def pseudo_random(n, seed):
    return hashlib.shake_256(b"bench-%d" % seed).digest(n)


def xz_original(i):
    """A file between text and noise, so xz has real work and the stream is not tiny."""
    words = b"walk the stream forward and never look back at the central directory " * 2
    parts, size, k = [], 0, 0
    while size < XZ_FILE_SIZE:
        chunk = words if (k + i) % 3 else pseudo_random(4096, i * 1000 + k)
        parts.append(chunk)
        size += len(chunk)
        k += 1
    return b"".join(parts)[:XZ_FILE_SIZE]


def base_image(i, width=640, height=480):
    grain = pseudo_random(width * height, 7000 + i)
    pixels = bytearray(width * height * 3)
    at = 0
    for y in range(height):
        for x in range(width):
            g = grain[y * width + x] & 31
            pixels[at] = (x * (i + 1) + y) % 256 ^ g
            pixels[at + 1] = (y * 2 + i * 25) % 256
            pixels[at + 2] = (200 if (x // 32 + y // 32 + i) % 2 else 50) ^ g
            at += 3
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


def jpeg_variant(ppm, k):
    options = ["-quality", str(60 + k)]
    if k % 3 == 1:
        options.append("-progressive")
    if k % 5 == 2:
        options += ["-sample", "1x1"]
    return subprocess.run([CJPEG, *options], input=ppm, stdout=subprocess.PIPE,
                          check=True).stdout


def build(folder):
    """Writes the entries' data as files into folder, and three archives of them: the xz
    entries, the JPEG entries, and all entries. Returns the archives and the (file, original)
    pairs of each kind."""
    xz_files, jxl_files, entries = [], [], []
    print("making %d xz files of %d MiB..." % (XZ_FILES, XZ_FILE_SIZE >> 20), flush=True)

    def make_xz(i):
        original = xz_original(i)
        return Entry.encode("file-%02d.bin" % i, original, METHOD_MP3), original

    with ThreadPoolExecutor(os.cpu_count()) as pool:
        made = list(pool.map(make_xz, range(XZ_FILES)))
    print("making %d JPEGs and their JPEG XL transcodes..." % (BASE_IMAGES * JPEG_VARIANTS),
          flush=True)

    def make_jpegs(i):
        ppm = base_image(i)
        out = []
        for k in range(JPEG_VARIANTS):
            jpeg = jpeg_variant(ppm, k)
            out.append((Entry.encode("photo-%02d-%02d.jpg" % (i, k), jpeg, METHOD_JPEG), jpeg))
        return out

    with ThreadPoolExecutor(os.cpu_count()) as pool:
        for batch in pool.map(make_jpegs, range(BASE_IMAGES)):
            made += batch
    for n, (entry, original) in enumerate(made):
        path = os.path.join(folder, "%04d.%s" % (n, "xz" if entry.method == METHOD_MP3 else "jxl"))
        with open(path, "wb") as f:
            f.write(entry.data)
        (xz_files if entry.method == METHOD_MP3 else jxl_files).append((path, original))
        entries.append(entry)
    archives = {}
    for kind, methods in (("xz", {METHOD_MP3}), ("jpeg", {METHOD_JPEG}),
                          ("all", {METHOD_MP3, METHOD_JPEG})):
        chosen = [e for e in entries if e.method in methods]
        path = os.path.join(folder, kind + ".zip")
        with open(path, "wb") as f:
            f.write(make_archive.build_archive(chosen))
        archives[kind] = path
    return archives, xz_files, jxl_files


THREADED_SIZE = 48 << 20
SINGLE_SIZE = 20 << 20  # under xz's default block of 24 MiB: one block in either format


def pseudo_text(n, seed):
    """Words drawn at random from a vocabulary of 65536: text that xz packs about as well as
    prose (2.8 to 1), and whose decoding keeps LZMA as busy."""
    vocabulary = [hashlib.shake_256(b"word-%d" % i).hexdigest(2 + i % 5).encode()
                  for i in range(65536)]
    picks = pseudo_random(n // 4, seed)  # two bytes a word of 5 to 13 bytes with its space
    return b" ".join(vocabulary[picks[i] | picks[i + 1] << 8]
                     for i in range(0, len(picks) - 1, 2))[:n]


def build_threaded(folder):
    """[(label, archive, .xz file, original)]: the stream of several blocks and the two of one."""
    original = pseudo_text(THREADED_SIZE, 1)
    cases = [("%d MiB, 8 blocks" % (len(original) >> 20), original, ("--block-size=6MiB",)),
             ("%d MiB, 1 block, -T0" % (SINGLE_SIZE >> 20), original[:SINGLE_SIZE], ()),
             ("%d MiB, 1 block, -T1" % (SINGLE_SIZE >> 20), original[:SINGLE_SIZE], ("-T1",))]
    print("making the threads archives...", flush=True)

    def make(case):
        label, content, options = case
        entry = Entry.encode("threaded.bin", content, METHOD_MP3, xz_options=options)
        stem = os.path.join(folder, "threads-%d" % cases.index(case))
        with open(stem + ".xz", "wb") as f:
            f.write(entry.data)
        with open(stem + ".zip", "wb") as f:
            f.write(make_archive.build_archive([entry]))
        return label, stem + ".zip", stem + ".xz", content

    with ThreadPoolExecutor(2) as pool:
        return list(pool.map(make, cases))


def library_folders(given, default):
    """{label: folder} of libraries to run beside the defaults: default's one-thread copies
    where they were built, and those given as LABEL=FOLDER."""
    folders = {}
    if os.path.isdir(default):
        folders["one thread"] = default
    for item in given:
        label, _, folder = item.partition("=")
        folders[label] = os.path.abspath(folder)
    return folders


def timed_to(command, path, env=None):
    with open(path, "wb") as f:
        start = time.perf_counter()
        subprocess.run(command, stdout=f, stderr=subprocess.DEVNULL, env=env, check=True)
        return time.perf_counter() - start


def zipwalk_ways(args):
    """{name: (folder of libraries, zipwalk.exe)}: zipwalk x with its own libraries, the
    one-thread copies and the folders given, natively and (with --exe) under Wine; and the
    Wine prefix."""
    build_tree = os.path.dirname(os.path.dirname(os.path.abspath(args.zipwalk)))
    ways = {"zipwalk x": (None, None)}  # name: (folder of libraries, zipwalk.exe)
    for name, path in library_folders(
            args.libraries, os.path.join(build_tree, "tests", "one_thread")).items():
        ways[name] = (path, None)
    if args.exe:
        exe = os.path.abspath(args.exe)
        win_tree = os.path.dirname(os.path.dirname(exe))
        prefix = os.path.abspath(args.wine_prefix or os.path.join(win_tree, "wineprefix"))
        ways["Wine"] = (None, exe)
        for name, path in library_folders(
                args.exe_libraries, os.path.join(win_tree, "tests", "one_thread")).items():
            ways["Wine, " + name] = (None, os.path.join(path, os.path.basename(exe)))
        return ways, prefix
    return ways, None


def zipwalk_command(args, ways, way, archive, wine, out, listing):
    """A callable giving the seconds of one zipwalk x run of that way."""
    libraries, exe = ways[way]
    if exe:
        return lambda: wine.timed(exe, ["x", archive, out], listing)
    env = dict(os.environ, LD_LIBRARY_PATH=libraries) if libraries else None
    return lambda: timed_to([args.zipwalk, "x", archive, out], listing, env)


def medians_of(measure, args, prefix):
    """measure's medians by command, with a Wine server running when the Windows build is
    measured too; Wine's own start apart (0 without it)."""
    if args.exe:
        with Wine(prefix) as wine:
            medians = measure(wine)
    else:
        medians = measure(None)
    return medians, medians.pop("start", 0.0)


def threads_rows(args, folder, cases):
    """zipwalk x with its libraries and the other folders' against xz -dc -T0 and -T1."""
    listing, out = os.path.join(folder, "listing.txt"), os.path.join(folder, "out.bin")
    ways, prefix = zipwalk_ways(args)

    def command(way, archive, wine):
        return zipwalk_command(args, ways, way, archive, wine, out, listing)

    def measure(wine):
        commands = {}
        if wine:
            commands["start"] = lambda: wine.timed(ways["Wine"][1], [], listing, status=1)
        for label, archive, stream, original in cases:
            for way in ways:
                commands[(label, way)] = command(way, archive, wine)
            for threads in ("-T0", "-T1"):
                commands[(label, "xz " + threads)] = (
                    lambda s=stream, t=threads: timed_to([XZ, "-dc", t, s], out))
        # One run of each first, its output checked against the original.
        for key, run in commands.items():
            run()
            if key != "start" and read(out) != next(c[3] for c in cases if c[0] == key[0]):
                sys.exit("%s on %s gave other bytes than the original" % (key[1], key[0]))
        return median_by_key(interleaved(commands, args.runs))

    medians, wine_start = medians_of(measure, args, prefix)
    columns = [*ways, "xz -T0", "xz -T1"]
    print("\nThreads: one xz entry per archive against xz -dc on its stream, output to a "
          "regular file;\nmedian of %d interleaved rounds, seconds%s; the ratios are to "
          "xz -dc -T0" % (args.runs, ", Wine's start (%.3fs) subtracted" % wine_start
                          if args.exe else ""))
    print("%-20s" % "" + "".join("%18s" % c[:18] for c in columns))
    for label, _, _, _ in cases:
        row = {c: medians[(label, c)] - (wine_start if c.startswith("Wine") else 0.0)
               for c in columns}
        print("%-20s" % label + "".join("%9.3fs (%5.2f)" % (row[c], row[c] / row["xz -T0"])
                                        for c in columns))


SMALL_TEXTS = 3000
SMALL_JPEGS = 300


def build_small(folder):
    """[(label, archive, entries, original)]: the small text files as -T0 and as -T1 xz
    entries, and the small JPEG files, one archive each."""
    print("making %d small xz entries twice and %d small JPEG entries..."
          % (SMALL_TEXTS, SMALL_JPEGS), flush=True)
    sizes = pseudo_random(2 * SMALL_TEXTS, 9000)
    sizes = [200 + (sizes[2 * i] | sizes[2 * i + 1] << 8) % 1849 for i in range(SMALL_TEXTS)]
    words = pseudo_text(sum(sizes), 2)
    texts, at = [], 0
    for size in sizes:
        texts.append(words[at:at + size])
        at += size

    def xz_entry(i, options):
        return Entry.encode("text-%04d.txt" % i, texts[i], METHOD_MP3, xz_options=options)

    def jpeg_entry(i):
        jpeg = jpeg_variant(base_image(i % BASE_IMAGES, 96 + 8 * (i % 5), 64 + 8 * (i % 3)), i % 30)
        return Entry.encode("small-%03d.jpg" % i, jpeg, METHOD_JPEG), jpeg

    with ThreadPoolExecutor(os.cpu_count()) as pool:
        kinds = [("%d texts, -T0" % SMALL_TEXTS, list(pool.map(lambda i: xz_entry(i, ()),
                                                                  range(SMALL_TEXTS)))),
                 ("%d texts, -T1" % SMALL_TEXTS, list(pool.map(lambda i: xz_entry(i, ("-T1",)),
                                                                  range(SMALL_TEXTS))))]
        jpegs = list(pool.map(jpeg_entry, range(SMALL_JPEGS)))
    kinds.append(("%d JPEGs" % SMALL_JPEGS, [e for e, _ in jpegs]))
    originals = [b"".join(texts)] * 2 + [b"".join(j for _, j in jpegs)]
    cases = []
    for n, ((label, entries), original) in enumerate(zip(kinds, originals)):
        path = os.path.join(folder, "small-%d.zip" % n)
        with open(path, "wb") as f:
            f.write(make_archive.build_archive(entries))
        cases.append((label, path, len(entries), original))
    return cases


def small_rows(args, folder, cases):
    """zipwalk x on the small entries, each way, as microseconds per entry."""
    listing, out = os.path.join(folder, "listing.txt"), os.path.join(folder, "out.bin")
    ways, prefix = zipwalk_ways(args)

    def measure(wine):
        commands = {}
        if wine:
            commands["start"] = lambda: wine.timed(ways["Wine"][1], [], listing, status=1)
        for label, archive, _, original in cases:
            for way in ways:
                commands[(label, way)] = zipwalk_command(args, ways, way, archive, wine, out,
                                                         listing)
                commands[(label, way)]()
                if read(out) != original:
                    sys.exit("%s on %s gave other bytes than the originals" % (way, label))
        return median_by_key(interleaved(commands, args.runs))

    medians, wine_start = medians_of(measure, args, prefix)
    print("\nSmall entries: zipwalk x, output to a regular file; median of %d interleaved rounds,"
          "\nmicroseconds per entry (the process's start included%s)"
          % (args.runs, ", Wine's start (%.3fs) subtracted" % wine_start if args.exe else ""))
    print("%-20s" % "" + "".join("%16s" % way[:15] for way in ways))
    per_entry = {}
    for label, _, entries, _ in cases:
        for way in ways:
            net = medians[(label, way)] - (wine_start if way.startswith("Wine") else 0.0)
            per_entry[(label, way)] = 1e6 * net / entries
        print("%-20s" % label + "".join("%16.1f" % per_entry[(label, way)] for way in ways))
    t0, t1 = cases[0][0], cases[1][0]
    print("%-20s" % "-T0 / -T1" + "".join("%16.2f" % (per_entry[(t0, way)] / per_entry[(t1, way)])
                                          for way in ways))


def best_of(runs, work):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        work()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def no_decoder_archive(folder):
    """An archive of 200 small stored and deflated entries: nothing for the decoders."""
    entries = [Entry.encode("file-%03d.txt" % i, pseudo_random(2000, 50 + i),
                            make_archive.METHOD_STORED if i % 2 else make_archive.METHOD_DEFLATED)
               for i in range(200)]
    path = os.path.join(folder, "no-decoder.zip")
    with open(path, "wb") as f:
        f.write(make_archive.build_archive(entries))
    return path


class Wine:
    """Runs Windows programs in one Wine prefix under a persistent server, as the tests do."""

    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.program = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                      "stderr": subprocess.DEVNULL, "env": self.env}

    def __enter__(self):
        subprocess.run([self.server, "-k"], **self.quiet)
        subprocess.run([self.server, "-p"], **self.quiet)
        subprocess.run([self.program, "cmd.exe", "/c", "exit", "0"], **self.quiet)
        return self

    def __exit__(self, *_):
        subprocess.run([self.server, "-k"], **self.quiet)

    def timed(self, exe, args, listing, status=0):
        with open(listing, "wb") as f:
            start = time.perf_counter()
            done = subprocess.run([self.program, exe, *args], stdout=f,
                                  stderr=subprocess.DEVNULL, env=self.env)
            seconds = time.perf_counter() - start
        if done.returncode != status:
            sys.exit("%s %s ended with %d" % (exe, " ".join(args), done.returncode))
        return seconds


def timed_native(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def windows_rows(args, folder, archives, expected):
    """Decoding under Wine against the Linux build, and start-up with real and placeholder DLLs."""
    exe = os.path.abspath(args.exe)
    prefix = os.path.abspath(args.wine_prefix or
                             os.path.join(os.path.dirname(os.path.dirname(exe)), "wineprefix"))
    listing = os.path.join(folder, "listing.txt")
    out_linux, out_wine = os.path.join(folder, "linux.bin"), os.path.join(folder, "wine.bin")
    with Wine(prefix) as wine:
        start = lambda: wine.timed(exe, [], listing, status=1)  # noqa: E731
        commands = {"start": start}
        for kind in ("xz", "jpeg", "all"):
            commands[(kind, "linux")] = lambda k=kind: timed_native(
                [args.zipwalk, "x", archives[k], out_linux])
            commands[(kind, "wine")] = lambda k=kind: wine.timed(
                exe, ["x", archives[k], out_wine], listing)
        times = interleaved(commands, args.runs)
        # The last round decoded "all" on both: the same bytes, and the originals.
        if read(out_wine) != expected["all"] or read(out_linux) != expected["all"]:
            sys.exit("zipwalk.exe's output differs from the Linux build's or the originals")
        wine_start = statistics.median(times["start"])
        print("\nWindows x64 under Wine against Linux x86-64 native, zipwalk x, output to a "
              "regular file;\nmedian of %d interleaved rounds, Wine's start (median %.3fs) "
              "subtracted from the Wine runs" % (args.runs, wine_start))
        print("%-26s %10s %10s %7s" % ("", "Linux", "Wine, net", "ratio"))
        for kind in ("xz", "jpeg", "all"):
            linux = statistics.median(times[(kind, "linux")])
            net = statistics.median(times[(kind, "wine")]) - wine_start
            print("%-26s %9.3fs %9.3fs %7.3f" % (kind + " entries", linux, net, net / linux))

        if not args.placeholders:
            return
        beside = os.path.join(folder, "placeholders")
        os.makedirs(beside, exist_ok=True)
        for name in ("depmp_corvane64.dll", "dejpg_corvane64.dll"):
            shutil.copy(os.path.join(args.placeholders, name), beside)
        placeholder_exe = shutil.copy(exe, beside)
        plain = no_decoder_archive(folder)
        commands = {
            "start": start,
            "reference": lambda: wine.timed(exe, ["d", plain, plain], listing),
            "placeholder": lambda: wine.timed(placeholder_exe, ["d", plain, plain], listing),
        }
        times = interleaved(commands, args.start_rounds)
        wine_start = statistics.median(times["start"])
        print("\nStart-up under Wine: zipwalk.exe d on an archive with no entry of method 94 or 96;"
              "\nmedian (best) of %d interleaved rounds, ms" % args.start_rounds)
        print("  Wine's start alone      %7.1f (%5.1f)" % (1000 * wine_start,
                                                        1000 * min(times["start"])))
        net = {}
        for key in ("reference", "placeholder"):
            median = statistics.median(times[key])
            net[key] = median - wine_start
            print("  %-12s DLLs, net %7.1f (%5.1f), gross %7.1f" % (
                key, 1000 * net[key], 1000 * (min(times[key]) - min(times["start"])),
                1000 * median))
        print("  reference - placeholder %+7.1f" % (1000 * (net["reference"] - net["placeholder"])))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zipwalk", default=os.path.join("build", "bin", "zipwalk"))
    parser.add_argument("--keep", help="build the fixtures in this folder and leave them there")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--exe", help="the Windows build's zipwalk.exe, run under Wine")
    parser.add_argument("--wine-prefix", help="default: wineprefix in the .exe's build tree")
    parser.add_argument("--placeholders", help="a folder of the placeholder DLLs, for start-up")
    parser.add_argument("--start-rounds", type=int, default=21)
    parser.add_argument("--libraries", action="append", default=[], metavar="LABEL=FOLDER",
                        help="threads rows: also zipwalk x with the libraries in FOLDER")
    parser.add_argument("--exe-libraries", action="append", default=[], metavar="LABEL=FOLDER",
                        help="threads rows: also the zipwalk.exe in FOLDER, beside its DLLs")
    parser.add_argument("--threads-only", action="store_true", help="only the threads rows")
    parser.add_argument("--small-only", action="store_true", help="only the small entries' rows")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="decode-bench-") as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        if args.threads_only:
            threads_rows(args, folder, build_threaded(folder))
            return
        if args.small_only:
            small_rows(args, folder, build_small(folder))
            return
        archives, xz_files, jxl_files = build(folder)
        out = os.path.join(folder, "out.bin")

        def zipwalk(kind):
            def work():
                subprocess.run([args.zipwalk, "x", archives[kind], out],
                               stdout=subprocess.DEVNULL, check=True)
            return work

        def xz_tool():
            with open(out, "wb") as f:
                subprocess.run([XZ, "-dc", *(p for p, _ in xz_files)], stdout=f, check=True)

        def djxl_tool(threads):
            def work():
                for i, (path, _) in enumerate(jxl_files):
                    subprocess.run([DJXL, path, "%s.%d.jpg" % (out, i), "--quiet",
                                    "--num_threads=%d" % threads], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, check=True)
            return work

        def timed(work, expected, output):
            seconds = best_of(args.runs, work)
            if output() != expected:
                sys.exit("output differs from the original files")
            return seconds

        xz_originals = b"".join(o for _, o in xz_files)
        jpeg_originals = b"".join(o for _, o in jxl_files)

        def from_djxl():
            return b"".join(read("%s.%d.jpg" % (out, i)) for i in range(len(jxl_files)))

        rows = [
            ("xz entries: %d, %.0f MiB out" % (len(xz_files), len(xz_originals) / 2**20),
             timed(zipwalk("xz"), xz_originals, lambda: read(out)),
             timed(xz_tool, xz_originals, lambda: read(out)), "xz -dc, one process"),
            ("JPEG entries: %d, %.0f MiB out" % (len(jxl_files), len(jpeg_originals) / 2**20),
             timed(zipwalk("jpeg"), jpeg_originals, lambda: read(out)),
             timed(djxl_tool(1), jpeg_originals, from_djxl), "djxl --num_threads=1, per file"),
        ]
        both = timed(zipwalk("all"), xz_originals + jpeg_originals, lambda: read(out))
        rows.append(("all entries, one archive", both, rows[0][2] + rows[1][2], "both tools"))
        print("%-34s %10s %10s %7s  %s" % ("", "zipwalk x", "tools", "ratio", "tools run"))
        for name, ours, theirs, how in rows:
            print("%-34s %9.3fs %9.3fs %7.3f  %s" % (name, ours, theirs, ours / theirs, how))
        print("(djxl with its default threads, per file: %.3fs)" % best_of(args.runs, djxl_tool(0)))
        if args.exe:
            windows_rows(args, folder, archives, {"all": xz_originals + jpeg_originals})
        threads_rows(args, folder, build_threaded(folder))
        small_rows(args, folder, build_small(folder))


if __name__ == "__main__":
    main()
