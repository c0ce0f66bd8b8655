#!/usr/bin/env python3
"""Walk and listing throughput against `cat` of the same file, in interleaved rounds.

    bench/walk_bench.py [--zipwalk build/bin/zipwalk] [--exe build-win64/bin/zipwalk.exe]
                        [--rounds 7] [--keep DIR] [--before DIR]

With --before, the builds in DIR (zipwalk, zipwalk.exe, each beside its libraries) run in the
same rounds, and their rows follow, marked "before".

The archives, made here (or kept in DIR and reused):
- small.zip: 200,000 stored entries of 50-200 bytes (the cost per record: read, list, skip);
- small5.zip: small.zip five times over, 1,000,000 local headers;
- descriptor.zip: 200 MiB in entries with data descriptors, so every data byte is scanned;
- stored.zip: one 200 MiB stored entry, skipped by its size, read from the file and from a pipe
  (against `cat | dd bs=64k`).

Every command of a round runs once per round, one after another, so a noisy neighbour hits all
of them alike; the table shows the median and the best round. Natively the listing goes to
/dev/null; the Windows build runs under Wine with the listing in a regular file (Wine passes a
character device through its console emulation), and Wine's start, `zipwalk.exe` with no
arguments, is timed in the same rounds and subtracted (median from median, best from best).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from rounds import interleaved  # noqa: E402
from zipfixture import Entry, archive  # noqa: E402

SMALL_ENTRIES = 200_000
BIG = 200 << 20


def make_data(directory):
    """Writes the archives into directory unless they are there; returns {name: (path, headers)}."""
    rng = random.Random(10)
    files = {}

    def write(name, make, headers):
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            with open(path + ".part", "wb") as f:
                make(f)
            os.replace(path + ".part", path)
        files[name] = (path, headers)

    def small(f):
        entries = [Entry(b"dir/file-%06d.txt" % i, rng.randbytes(rng.randint(50, 200)))
                   for i in range(SMALL_ENTRIES)]
        f.write(archive(entries)[0])

    def small5(f):
        with open(files["small.zip"][0], "rb") as one:
            data = one.read()
        for _ in range(5):
            f.write(data)

    def descriptor(f):
        blob = random.Random(11).randbytes(1 << 20)
        f.write(archive([Entry(b"part-%03d.bin" % i, blob, descriptor=True)
                         for i in range(BIG >> 20)])[0])

    def stored(f):
        f.write(archive([Entry(b"big.bin", random.Random(12).randbytes(1 << 20) * (BIG >> 20))])[0])

    write("small.zip", small, SMALL_ENTRIES)
    write("small5.zip", small5, 5 * SMALL_ENTRIES)
    write("descriptor.zip", descriptor, BIG >> 20)
    write("stored.zip", stored, 1)
    return files


def timed(command, stdout, stdin=None):
    """Wall seconds of one run; a shell string runs through sh (for pipes)."""
    start = time.perf_counter()
    subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                   shell=isinstance(command, str))
    return time.perf_counter() - start


def native(files, programs, rounds, out_dir):
    devnull = open(os.devnull, "wb")
    commands = {}
    stored = files["stored.zip"][0]
    for name, (path, _) in files.items():
        commands[(name, "cat")] = lambda p=path: timed(["cat", p], devnull)
    commands[("stored.zip|", "cat")] = lambda: timed(
        f"cat {stored} | dd bs=64k of=/dev/null status=none", devnull)
    for tag, program in programs:
        for name, (path, _) in files.items():
            for mode in ("d", "x"):
                out = path if mode == "d" else os.devnull
                commands[(name, mode + tag)] = lambda p=path, m=mode, o=out, z=program: timed(
                    [z, m, p, o], devnull)
        commands[("stored.zip|", "d" + tag)] = lambda z=program: timed(
            f"cat {stored} | {z} d /dev/stdin {stored}", devnull)
    times = interleaved(commands, rounds)
    table("Linux x86-64, native, listing to /dev/null", files, times, None, programs)


def wine(files, exes, rounds, out_dir):
    """Runs in the Windows build tree's own Wine prefix, under a persistent server started here
    with the prefix's system processes, so that no run waits for a server to come or go."""
    listing_path = os.path.join(out_dir, "listing.txt")
    decoded_path = os.path.join(out_dir, "decoded.bin")
    tree = os.path.dirname(os.path.dirname(exes[0][1]))
    env = dict(os.environ, WINEPREFIX=os.path.join(tree, "wineprefix"), WINEDEBUG="-all")
    wine_program = shutil.which("wine64") or "/usr/lib/wine/wine64"
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL, "env": env}
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-p"], **quiet)
    subprocess.run([wine_program, "cmd.exe", "/c", "exit", "0"], **quiet)

    def run_exe(exe, args):
        with open(listing_path, "wb") as listing:
            start = time.perf_counter()
            subprocess.run([wine_program, exe] + args, stdout=listing,
                           stderr=subprocess.DEVNULL, env=env)
            return time.perf_counter() - start

    try:
        first = exes[0][1]
        commands = {("-", "start"): lambda: run_exe(first, [])}
        devnull = open(os.devnull, "wb")
        for name, (path, _) in files.items():
            if name == "stored.zip":
                continue
            commands[(name, "cat")] = lambda p=path: timed(["cat", p], devnull)
            for tag, exe in exes:
                for mode in ("d", "x"):
                    out = path if mode == "d" else decoded_path
                    commands[(name, mode + tag)] = lambda p=path, m=mode, o=out, z=exe: run_exe(
                        z, [m, p, o])
        times = interleaved(commands, rounds)
    finally:
        subprocess.run(["wineserver", "-k"], **quiet)
    table("Windows x64 under Wine, listing to a regular file, net of Wine's start", files,
          times, times[("-", "start")], exes)


def table(title, files, times, start, programs):
    """Median (best) seconds per command; ratios to cat and headers/s from the medians."""
    print(f"\n{title}")
    if start is not None:
        print(f"  Wine's start: median {statistics.median(start):.3f} s, best {min(start):.3f} s")
    print(f"  {'archive':<16}{'MiB':>7}{'cat s':>9}{'mode':>9}{'median s':>10}{'best s':>9}"
          f"{'x cat':>8}{'MiB/s':>8}{'headers/s':>12}")
    names = {key[0] for key in times}
    for name in [n for n in list(files) + ["stored.zip|"] if n in names]:
        path, headers = files[name.rstrip("|")]
        mib = os.path.getsize(path) / (1 << 20)
        cat = statistics.median(times[(name, "cat")])
        for mode in [m + tag for tag, _ in programs for m in ("d", "x")]:
            if (name, mode) not in times:
                continue
            runs = times[(name, mode)]
            median, best = statistics.median(runs), min(runs)
            if start is not None:
                median, best = median - statistics.median(start), best - min(start)
            rate = f"{headers / median:12.0f}" if headers > 1000 else ""
            print(f"  {name:<16}{mib:7.1f}{cat:9.3f}{mode:>9}{median:10.3f}{best:9.3f}"
                  f"{median / cat:8.2f}{mib / median:8.0f}{rate}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zipwalk", default=os.path.join("build", "bin", "zipwalk"))
    parser.add_argument("--exe", default=None, help="the Windows build's zipwalk.exe (Wine)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--keep", default=None, help="make the data here, or reuse it")
    parser.add_argument("--before", default=None, help="earlier builds to run alongside")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="walk_bench.")
    try:
        data_dir = args.keep or tmp
        os.makedirs(data_dir, exist_ok=True)
        files = make_data(data_dir)
        programs, exes = [], []
        if args.zipwalk != "-":
            programs.append(("", os.path.abspath(args.zipwalk)))
        if args.exe:
            exes.append(("", os.path.abspath(args.exe)))
        if args.before:
            programs.append((" before", os.path.join(os.path.abspath(args.before), "zipwalk")))
            exes.append((" before", os.path.join(os.path.abspath(args.before), "zipwalk.exe")))
        if programs and programs[0][0] == "":
            native(files, [p for p in programs if os.path.exists(p[1])], args.rounds, tmp)
        if exes and exes[0][0] == "":
            wine(files, [e for e in exes if os.path.exists(e[1])], args.rounds, tmp)
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
