#!/usr/bin/env python3
"""Extraction against unzip and bsdtar, in interleaved rounds; and test mode against unzip -t.

    bench/extract_bench.py [--zipwalk build/bin/zipwalk] [--exe build-win64/bin/zipwalk.exe]
                           [--floor build/bin/extract_floor]
                           [--rounds 3] [--keep DIR] [--small-files 200000]
                           [--rows small,big,stored,test,xz,clash,aes]

The archives, made here by Python's zipfile (the same bytes every time; kept in DIR and reused):
- small: 200,000 deflated text files of 200 B to 6 KiB in 200 folders (the cost per entry:
  a header, a file created, a little inflate), so the end record is in ZIP64 form;
- big: one deflated text file of 1 GiB (inflate and write throughput);
- stored: 2,000 stored files of 200-500 KiB of incompressible bytes, as photos are (copy, CRC-32
  and write throughput).

Each is extracted by `zipwalk e A DIR`, `unzip -q -o A -d DIR`, `bsdtar -xf A -C DIR` and,
where it is installed, `7zz x -oDIR A` from the file, and by `zipwalk e - DIR` and `bsdtar -xf - -C DIR` from a pipe (`cat A |`). Every run
extracts into a fresh empty folder beside the archives (same file system), which is removed,
and the disks synced, outside the timing; zipwalk's manifest goes to a regular file. The first
round is a check, not timed: every program's tree must hold the archive's files, byte for byte.
The floor (bench/extract_floor.cpp, built beside zipwalk) runs in the same rounds: it makes the
archive's folders once, then creates, writes from memory, dates and closes files of the same
names and sizes, decoding nothing; its check is the count and the bytes of its files, and
zw/floor is zipwalk's time over it.
Test mode: `zipwalk e A /dev/null` against `unzip -tq A`, `bsdtar -xOf A` (every entry decoded
to standard output, sent nowhere) and `7zz t A` on the same three archives; and, on
an archive of one xz entry (method 95) of 1 GiB of text that `xz -T0 --block-size=8MiB` packed
in blocks that give their sizes, `zipwalk e A /dev/null` against `xz -dc -T0` of the same
stream (kept beside it), both decoding on every core.
AES: 7-Zip's archives of the same 256 MiB, once plain and once AES-256 (a password from
ZIPWALK_PASSWORD), of text deflated and of incompressible bytes stored, each extracted and
tested by zipwalk alone: what decryption (AES-CTR and HMAC-SHA1 over every byte, the keys once
an entry) adds to the same work.
Clashes: 16,000 stored entries of one name, each numbered where it clashes, against 16,000 of
distinct names, by `zipwalk e A DIR` alone (the peers overwrite or ask); a name repeated k times
costs k tries in all, so the two should be close.

Every command of a round runs once per round, one after another, so a noisy neighbour hits all
of them alike; the tables show the median, the spread ((max - min) / median), the CPU time
(user + system) and the peak resident set of each program (GNU time's, its own process only).
The ratios compare zipwalk with the faster peer on the same input (file or pipe).

With --exe, the Windows build extracts from the file too, under Wine in its build tree's prefix
or --wine-prefix (a persistent server; Wine's own start, `zipwalk.exe` with no arguments, timed
in the same rounds and subtracted); it is skipped when that file is missing or --exe is empty.
Removing 200,000 files takes minutes on some file systems: --small-files makes that row smaller.
"""
import argparse
import contextlib
import hashlib
import itertools
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import warnings
import zipfile
import zlib

SMALL_FILES = 200_000
SMALL_FOLDERS = 200
BIG = 1 << 30
STORED_FILES = 2000
CLASH_FILES = 16000
AES_FILES, AES_FILE_SIZE = 16, 16 << 20
AES_PASSWORD = "bench password"
CORPUS = 8 << 20
WHEN = (2024, 5, 17, 12, 0, 0)

XZ_BLOCK = "8MiB"

TIME = "/usr/bin/time"
SEVEN_ZIP = shutil.which("7zz")
WINE_START = "Wine start"


def text_corpus():
    """Prose-like text: made-up words of one to four common English syllables, drawn with Zipf's
    law (the short ones the most common), in lines of 12 words; deflate packs it 2.4 to 1."""
    rng = random.Random(1)
    onsets = ("", "b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "w", "th", "st",
              "ch", "tr", "br")
    vowels = ("a", "e", "i", "o", "u", "ea", "ou", "io", "ai", "ee")
    codas = ("", "", "", "n", "r", "s", "t", "nd", "ng", "st", "ll", "ck")
    syllables = [o + v + c for o in onsets for v in vowels for c in codas]
    rng.shuffle(syllables)
    weights = [1 / (i + 1) ** 0.8 for i in range(len(syllables))]
    words = {"".join(rng.choices(syllables, weights, k=rng.choice((1, 2, 2, 3, 3, 4))))
             for _ in range(20000)}
    vocabulary = sorted(sorted(words), key=lambda w: len(w) + 6 * rng.random())
    ranks = list(itertools.accumulate(1 / (r + 1) for r in range(len(vocabulary))))
    drawn = rng.choices(vocabulary, cum_weights=ranks, k=CORPUS // 4)
    lines = [" ".join(drawn[i:i + 12]) + ".\n" for i in range(0, len(drawn), 12)]
    return "".join(lines).encode()[:CORPUS]


def file_digest(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def tree_digest(pairs):
    """One digest of (path, content digest) pairs, in any order."""
    return hashlib.sha256("".join("%s\0%s\n" % p for p in sorted(pairs)).encode()).hexdigest()


def folder_digest(folder):
    """(files, digest) of the files under folder; folders themselves do not count."""
    pairs = []
    for at, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(at, name)
            pairs.append((os.path.relpath(path, folder), file_digest(path)))
    return len(pairs), tree_digest(pairs)


def folder_size(folder):
    """(files, bytes) under folder."""
    sizes = [os.path.getsize(os.path.join(at, name))
             for at, _, names in os.walk(folder) for name in names]
    return len(sizes), sum(sizes)


def write_plan(archive, plan):
    """The floor's plan of the archive's files, a line "SIZE PATH" each."""
    with zipfile.ZipFile(archive) as zf, open(plan, "w") as f:
        for entry in zf.infolist():
            if not entry.is_dir():
                f.write("%d %s\n" % (entry.file_size, entry.filename))


def made_archive(path, write):
    """Writes the archive unless it is there with its digest; returns (files, digest, bytes out).
    write(zip_file, add) calls add(name, content digest, size) for each file it writes."""
    facts = path + ".facts"
    if os.path.exists(path) and os.path.exists(facts):
        with open(facts) as f:
            files, digest, size = f.read().split()
        return int(files), digest, int(size)
    print("making %s..." % os.path.basename(path), flush=True)
    pairs, total = [], 0

    def add(name, digest, size):
        nonlocal total
        pairs.append((name, digest))
        total += size

    with zipfile.ZipFile(path + ".part", "w") as zf:
        write(zf, add)
    with open(facts, "w") as f:
        f.write("%d %s %d\n" % (len(pairs), tree_digest(pairs), total))
    os.replace(path + ".part", path)
    return made_archive(path, write)


def info(name, method):
    entry = zipfile.ZipInfo(name, WHEN)
    entry.compress_type = method
    entry.create_system = 3
    entry.external_attr = 0o100644 << 16
    return entry


def write_small(count):
    def write(zf, add):
        corpus = text_corpus()
        rng = random.Random(2)
        for i in range(count):
            size = int(200 * 30 ** rng.random())
            start = rng.randrange(len(corpus) - size)
            content = corpus[start:start + size]
            name = "src-%03d/file-%06d.txt" % (i % SMALL_FOLDERS, i)
            zf.writestr(info(name, zipfile.ZIP_DEFLATED), content)
            add(name, hashlib.sha1(content).hexdigest(), size)
    return write


def write_big(zf, add):
    corpus = text_corpus()
    rng = random.Random(3)
    digest, chunk = hashlib.sha1(), 1 << 20
    # zipfile seeks back to put the sizes in the local header: no data descriptor, no ZIP64.
    with zf.open(info("corpus/all.txt", zipfile.ZIP_DEFLATED), "w") as f:
        for _ in range(BIG // chunk):
            start = rng.randrange(len(corpus) - chunk)
            part = corpus[start:start + chunk]
            f.write(part)
            digest.update(part)
    add("corpus/all.txt", digest.hexdigest(), BIG)


def made_xz_archive(path):
    """Writes path.xz, 1 GiB of text packed by xz on every core, and path, an archive of that
    stream as one entry of method 95, unless both are there; returns the stream's path."""
    stream = path + ".xz"
    if os.path.exists(path) and os.path.exists(stream):
        return stream
    print("making %s..." % os.path.basename(path), flush=True)
    corpus = text_corpus()
    rng = random.Random(5)
    crc, chunk = 0, 1 << 20
    with open(stream + ".part", "wb") as out:
        xz = subprocess.Popen(["xz", "-T0", "--block-size=" + XZ_BLOCK, "-c"],
                              stdin=subprocess.PIPE, stdout=out)
        for _ in range(BIG // chunk):
            start = rng.randrange(len(corpus) - chunk)
            part = corpus[start:start + chunk]
            xz.stdin.write(part)
            crc = zlib.crc32(part, crc)
        xz.stdin.close()
        if xz.wait() != 0:
            sys.exit("xz failed")
    csize, name = os.path.getsize(stream + ".part"), b"corpus/all.txt"
    fields = (20, 0, 95, 0x6000, 0x58B1, crc, csize, BIG, len(name))
    with open(path + ".part", "wb") as out, open(stream + ".part", "rb") as data:
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields, 0) + name)
        shutil.copyfileobj(data, out, 1 << 20)
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, *fields, 0, 0, 0, 0, 0,
                              0) + name
        out.write(central)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                              30 + len(name) + csize, 0))
    os.replace(stream + ".part", stream)
    os.replace(path + ".part", path)
    return stream


def write_stored(zf, add):
    rng = random.Random(4)
    for i in range(STORED_FILES):
        content = rng.randbytes(rng.randint(200 << 10, 500 << 10))
        name = "photos/img-%04d.jpg" % i
        zf.writestr(info(name, zipfile.ZIP_STORED), content)
        add(name, hashlib.sha1(content).hexdigest(), len(content))


class Run:
    """Seconds, CPU seconds and peak resident KiB of one run (None where not measured); its exit
    status."""

    def __init__(self, seconds, cpu, rss, status):
        self.seconds, self.cpu, self.rss, self.status = seconds, cpu, rss, status


def run(argv, stdout, stats, archive=None, env=None):
    """Runs argv with its output to stdout; with archive, fed from `cat archive` through a pipe.
    GNU time starts it: a child of this process would inherit its peak resident set."""
    with open(stdout, "wb") as out:
        start = time.perf_counter()
        feeder = subprocess.Popen(["cat", archive], stdout=subprocess.PIPE) if archive else None
        process = subprocess.Popen([TIME, "-f", "%U %S %M", "-o", stats, *argv],
                                   stdin=feeder.stdout if feeder else subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.DEVNULL, env=env)
        if feeder:
            feeder.stdout.close()
        status = process.wait()
        if feeder:
            fed = feeder.wait()
            status = status or fed
        seconds = time.perf_counter() - start
    with open(stats) as f:
        user, system, rss = f.read().split()[-3:]
    return Run(seconds, float(user) + float(system), int(rss), status)


class Wine:
    """Runs zipwalk.exe in a Wine prefix under a persistent server, as the tests do."""

    def __init__(self, exe, prefix):
        self.exe = exe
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

    def run(self, args, stdout):
        with open(stdout, "wb") as out:
            start = time.perf_counter()
            done = subprocess.run([self.program, self.exe, *args], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.DEVNULL, env=self.env)
            return Run(time.perf_counter() - start, None, None, done.returncode)


def summary_status(manifest):
    """The status the manifest's last line gives, None without one."""
    with open(manifest, "rb") as f:
        f.seek(max(0, os.path.getsize(manifest) - 4096))
        last = f.read().splitlines()[-1:]
    if not last or b'"summary":true' not in last[0]:
        return None
    return int(last[0].rsplit(b'"status":', 1)[1].rstrip(b"}"))


def extract_commands(args, archive, manifest, stats, wine, plan):
    """{way: callable(folder) giving a Run}; the folder exists and is empty."""
    zipwalk = os.path.abspath(args.zipwalk)
    commands = {
        "floor": lambda d: run([args.floor, plan, d], manifest, stats),
        "zipwalk": lambda d: run([zipwalk, "e", archive, d], manifest, stats),
        "zipwalk |": lambda d: run([zipwalk, "e", "-", d], manifest, stats, archive),
        "unzip": lambda d: run(["unzip", "-q", "-o", archive, "-d", d], manifest, stats),
        "bsdtar": lambda d: run(["bsdtar", "-xf", archive, "-C", d], manifest, stats),
        "bsdtar |": lambda d: run(["bsdtar", "-xf", "-", "-C", d], manifest, stats, archive),
    }
    if SEVEN_ZIP:
        commands["7zz"] = lambda d: run([SEVEN_ZIP, "x", "-y", "-bso0", "-bsp0", "-o" + d, archive],
                                        manifest, stats)
    if wine:
        commands["Wine"] = lambda d: wine.run(["e", archive, d], manifest)
        commands[WINE_START] = lambda d: wine.run([], manifest)
    return commands


def extract_row(args, label, archive, facts, folder, wine):
    """{way: [Run]} of the timed rounds, after a check round."""
    files, digest, _ = facts
    target, manifest = os.path.join(folder, "out"), os.path.join(folder, "manifest.jsonl")
    plan = os.path.join(folder, "plan.txt")
    write_plan(archive, plan)
    commands = extract_commands(args, archive, manifest, os.path.join(folder, "time.txt"), wine,
                                plan)
    runs = {way: [] for way in commands}
    for round_number in range(args.rounds + 1):
        for way, command in commands.items():
            os.mkdir(target)
            done = command(target)
            if way != WINE_START:
                if done.status != 0:
                    sys.exit("%s on %s ended with status %d" % (way, label, done.status))
                if way.startswith(("zipwalk", "Wine")) and summary_status(manifest) != 0:
                    sys.exit("%s on %s: the manifest does not end with status 0" % (way, label))
                if way == "floor":
                    if round_number == 0 and folder_size(target) != (files, facts[2]):
                        sys.exit("the floor on %s: its files differ from the archive's" % label)
                elif round_number == 0 and folder_digest(target) != (files, digest):
                    sys.exit("%s on %s: the files differ from the archive's" % (way, label))
            if round_number > 0:
                runs[way].append(done)
            shutil.rmtree(target)
            os.sync()
        print("  %s: round %d of %d done" % (label, round_number, args.rounds), flush=True)
    return runs


def test_rows(args, archives, folder, wine):
    """{label: {way: [Run]}}: test mode on every archive, all in the same rounds."""
    zipwalk = os.path.abspath(args.zipwalk)
    out, stats = os.path.join(folder, "test.out"), os.path.join(folder, "time.txt")
    commands = {}
    for label, archive, _ in archives:
        commands[(label, "zipwalk")] = lambda a=archive: run([zipwalk, "e", a, os.devnull], out,
                                                             stats)
        commands[(label, "unzip -t")] = lambda a=archive: run(["unzip", "-tq", a], out, stats)
        # bsdtar has no test mode: it decodes every entry to standard output, which goes nowhere.
        commands[(label, "bsdtar -xO")] = lambda a=archive: run(["bsdtar", "-xOf", a], os.devnull,
                                                               stats)
        if SEVEN_ZIP:
            commands[(label, "7zz t")] = lambda a=archive: run(
                [SEVEN_ZIP, "t", "-bso0", "-bsp0", a], out, stats)
        if wine:
            commands[(label, "Wine")] = lambda a=archive: wine.run(["e", a, "NUL"], out)
    if wine:
        commands[(None, WINE_START)] = lambda: wine.run([], out)
    runs = {key: [] for key in commands}
    for round_number in range(args.rounds + 1):
        for (label, way), command in commands.items():
            done = command()
            if way != WINE_START:
                if done.status != 0:
                    sys.exit("%s on %s ended with status %d" % (way, label, done.status))
                if way in ("zipwalk", "Wine") and summary_status(out) != 0:
                    sys.exit("%s on %s: the manifest does not end with status 0" % (way, label))
            if round_number > 0:
                runs[(label, way)].append(done)
        print("  test mode: round %d of %d done" % (round_number, args.rounds), flush=True)
    start = runs.pop((None, WINE_START), None)
    rows = {}
    for (label, way), done in runs.items():
        rows.setdefault(label, {})[way] = done
        if start:
            rows[label][WINE_START] = start
    return rows


def write_clashing(path, same):
    """CLASH_FILES stored entries, all of one name or each of its own, in one folder."""
    with zipfile.ZipFile(path, "w") as zf, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of every repeated name
        for i in range(CLASH_FILES):
            name = "names/same.txt" if same else "names/file-%05d.txt" % i
            zf.writestr(info(name, zipfile.ZIP_STORED), b"%d\n" % i)


def clash_rows(args, folder):
    """{label: {way: [Run]}}: zipwalk on the same-named archive and the distinct one, in the
    same rounds, after a check round that counts the files."""
    zipwalk = os.path.abspath(args.zipwalk)
    target, manifest = os.path.join(folder, "out"), os.path.join(folder, "manifest.jsonl")
    stats = os.path.join(folder, "time.txt")
    labels = {False: "%s distinct names" % format(CLASH_FILES, ","),
              True: "%s of one name" % format(CLASH_FILES, ",")}
    archives = {}
    for same, label in labels.items():
        archives[label] = os.path.join(folder, "clash-%s.zip" % ("same" if same else "distinct"))
        write_clashing(archives[label], same)
    runs = {label: [] for label in archives}
    for round_number in range(args.rounds + 1):
        for label, archive in archives.items():
            os.mkdir(target)
            done = run([zipwalk, "e", archive, target], manifest, stats)
            if done.status != 0 or summary_status(manifest) != 0:
                sys.exit("zipwalk on %s ended with status %d" % (label, done.status))
            if round_number == 0 and folder_digest(target)[0] != CLASH_FILES:
                sys.exit("zipwalk on %s: not every entry has a file" % label)
            if round_number > 0:
                runs[label].append(done)
            shutil.rmtree(target)
            os.sync()
        print("  clashes: round %d of %d done" % (round_number, args.rounds), flush=True)
    return {label: {"zipwalk": done} for label, done in runs.items()}


def print_clash_table(rows):
    """The medians of clash_rows' runs, and the same-named one's over the distinct one's."""
    print("\nClashes, zipwalk e A DIR, median of the rounds: seconds (spread), CPU seconds")
    medians = []
    for label, runs in rows.items():
        seconds = [r.seconds for r in runs["zipwalk"]]
        median = statistics.median(seconds)
        medians.append(median)
        print("%-34s%9.3f (%3.0f%%)%10.3f" % (
            label, median, 100 * (max(seconds) - min(seconds)) / median,
            statistics.median(r.cpu for r in runs["zipwalk"])))
    print("%-34s%9.2f" % ("one name / distinct", medians[1] / medians[0]))
    sys.stdout.flush()

def xz_rows(args, archive, stream, folder, wine):
    """{label: {way: [Run]}}: test mode on the xz archive beside xz decoding its stream."""
    zipwalk = os.path.abspath(args.zipwalk)
    out, stats = os.path.join(folder, "test.out"), os.path.join(folder, "time.txt")
    commands = {"zipwalk": lambda: run([zipwalk, "e", archive, os.devnull], out, stats),
                "xz -dc -T0": lambda: run(["xz", "-dc", "-T0", stream], os.devnull, stats)}
    if wine:
        commands["Wine"] = lambda: wine.run(["e", archive, "NUL"], out)
        commands[WINE_START] = lambda: wine.run([], out)
    runs = {way: [] for way in commands}
    for round_number in range(args.rounds + 1):
        for way, command in commands.items():
            done = command()
            if way != WINE_START:
                if done.status != 0:
                    sys.exit("%s on the xz archive ended with status %d" % (way, done.status))
                if way != "xz -dc -T0" and summary_status(out) != 0:
                    sys.exit("%s on the xz archive: the manifest does not end with status 0" % way)
            if round_number > 0:
                runs[way].append(done)
        print("  xz: round %d of %d done" % (round_number, args.rounds), flush=True)
    return {"1 GiB text, xz blocks of %s" % XZ_BLOCK: runs}


def made_aes_archives(folder):
    """[(label, plain archive, AES-256 archive, facts)], made by 7zz unless both are there."""
    corpus = text_corpus()
    pairs = []
    for label, kind, level in (("256 MiB text, deflated", "text", "-mx5"),
                               ("256 MiB incompressible, stored", "random", "-mx0")):
        source = os.path.join(folder, "aes-" + kind)
        plain, aes = source + "-plain.zip", source + "-aes256.zip"
        rng = random.Random(5)
        if not os.path.exists(source):
            os.makedirs(source + ".part")
            for i in range(AES_FILES):
                if kind == "text":
                    parts = [corpus[s:s + (1 << 20)] for s in
                             (rng.randrange(len(corpus) - (1 << 20)) for _ in range(16))]
                    content = b"".join(parts)
                else:
                    content = rng.randbytes(AES_FILE_SIZE)
                with open(os.path.join(source + ".part", "file-%02d" % i), "wb") as f:
                    f.write(content)
            os.rename(source + ".part", source)
        names = sorted(os.listdir(source))
        for archive, cipher in ((plain, []), (aes, ["-p" + AES_PASSWORD, "-mem=AES256"])):
            if not os.path.exists(archive):
                subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", level, *cipher,
                                archive + ".part.zip", *names], cwd=source, check=True)
                os.rename(archive + ".part.zip", archive)
        pairs.append((label, plain, aes, folder_digest(source)))
    return pairs


def aes_rows(args, folder, work):
    """{label: {way: [Run]}}: each pair extracted and tested, plain and AES-256, in the same
    rounds; the first round checks every tree against the files archived."""
    zipwalk = os.path.abspath(args.zipwalk)
    target, out = os.path.join(work, "out"), os.path.join(work, "manifest.jsonl")
    stats = os.path.join(work, "time.txt")
    env = dict(os.environ, ZIPWALK_PASSWORD=AES_PASSWORD)
    rows = {}
    for label, plain, aes, facts in made_aes_archives(folder):
        commands = {"plain": (plain, target), "AES-256": (aes, target),
                    "plain, test": (plain, os.devnull), "AES-256, test": (aes, os.devnull)}
        runs = {way: [] for way in commands}
        for round_number in range(args.rounds + 1):
            for way, (archive, into) in commands.items():
                if into == target:
                    os.mkdir(target)
                done = run([zipwalk, "e", archive, into], out, stats, env=env)
                if done.status != 0 or summary_status(out) != 0:
                    sys.exit("zipwalk on %s, %s: status %d" % (label, way, done.status))
                if into == target:
                    if round_number == 0 and folder_digest(target)[:2] != facts[:2]:
                        sys.exit("zipwalk on %s, %s: the files differ" % (label, way))
                    shutil.rmtree(target)
                    os.sync()
                if round_number > 0:
                    runs[way].append(done)
            print("  %s: round %d of %d done" % (label, round_number, args.rounds), flush=True)
        rows[label] = runs
    return rows


def print_table(title, rows, ratios):
    """rows: {label: {way: [Run]}}; ratios: [(heading, way, ways it is compared with)]: the way's
    median over the fastest of theirs."""
    ways = [w for w in next(iter(rows.values())) if w != WINE_START]
    width = 34
    print("\n" + title)
    print(" " * width + "".join("%16s" % w for w in ways) + "".join("%14s" % r[0] for r in ratios))
    for label, runs in rows.items():
        start = statistics.median(r.seconds for r in runs[WINE_START]) if WINE_START in runs else 0
        medians, line = {}, "%-*s" % (width, label)
        for way in ways:
            seconds = [r.seconds for r in runs[way]]
            median = statistics.median(seconds)
            medians[way] = median - (start if way == "Wine" else 0)
            line += "%9.3f (%3.0f%%)" % (medians[way], 100 * (max(seconds) - min(seconds)) / median)
        for _, way, theirs in ratios:
            line += "%14.2f" % (medians[way] / min(medians[w] for w in theirs if w in medians))
        print(line)
    for what, key, unit, pick in (("CPU", "cpu", 1, statistics.median),
                                  ("RSS", "rss", 1024, max)):
        for label, runs in rows.items():
            line = "%-*s" % (width, label + ", " + what)
            for way in ways:
                values = [getattr(r, key) for r in runs[way]]
                line += "%16s" % ("-" if None in values else "%.3f" % (pick(values) / unit))
            print(line)
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zipwalk", default=os.path.join("build", "bin", "zipwalk"))
    parser.add_argument("--exe", default=None,
                        help="the Windows build's zipwalk.exe (Wine); skipped when missing or "
                             "empty (--exe=)")
    parser.add_argument("--floor", default=os.path.join("build", "bin", "extract_floor"),
                        help="the floor program (bench/extract_floor.cpp, built by CMake)")
    parser.add_argument("--wine-prefix", help="default: wineprefix in the .exe's build tree")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", default=None, help="make the archives here, or reuse them")
    parser.add_argument("--small-files", type=int, default=SMALL_FILES,
                        help="files in the small archive (default %d)" % SMALL_FILES)
    parser.add_argument("--rows", default="small,big,stored,test,xz,clash,aes",
                        help="which rows to run, of small,big,stored,test,xz,clash,aes")
    args = parser.parse_args()
    args.floor = os.path.abspath(args.floor)
    if not os.path.exists(args.floor):
        sys.exit("%s is missing: build the extract_floor target" % args.floor)
    chosen = args.rows.split(",")
    tmp = tempfile.mkdtemp(prefix="extract_bench.")
    try:
        folder = os.path.abspath(args.keep or tmp)
        os.makedirs(folder, exist_ok=True)
        work = tempfile.mkdtemp(prefix="runs.", dir=folder)
        archives = [("%s small deflated" % format(args.small_files, ","),
                     os.path.join(folder, "small-%d.zip" % args.small_files),
                     write_small(args.small_files), "small"),
                    ("1 GiB deflated text", os.path.join(folder, "big.zip"), write_big, "big"),
                    ("%s stored, 200-500 KiB" % format(STORED_FILES, ","),
                     os.path.join(folder, "stored.zip"), write_stored, "stored")]
        made = []
        for label, path, write, key in archives:
            if key in chosen or "test" in chosen:
                facts = made_archive(path, write)
                made.append((label, path, facts, key))
                print("  %s: %s files, %.0f MiB in %.0f MiB of archive" % (
                    os.path.basename(path), format(facts[0], ","), facts[2] / (1 << 20),
                    os.path.getsize(path) / (1 << 20)), flush=True)
        if "xz" in chosen:
            xz_archive = os.path.join(folder, "xz.zip")
            xz_stream = made_xz_archive(xz_archive)
            print("  xz.zip: 1 entry, %.0f MiB in %.0f MiB of archive" % (
                BIG / (1 << 20), os.path.getsize(xz_archive) / (1 << 20)), flush=True)
        exe = os.path.abspath(args.exe) if args.exe and os.path.exists(args.exe) else None
        if args.exe and not exe:
            print("(%s is missing: no Wine rows)" % args.exe)
        net = ", Wine's start subtracted from Wine's" if exe else ""
        print("load average before: %.1f %.1f %.1f" % os.getloadavg(), flush=True)
        prefix = os.path.abspath(args.wine_prefix) if args.wine_prefix else (
            exe and os.path.join(os.path.dirname(os.path.dirname(exe)), "wineprefix"))
        with Wine(exe, prefix) if exe else contextlib.nullcontext() as wine:
            rows = [(label, extract_row(args, label, path, facts, work, wine))
                    for label, path, facts, key in made if key in chosen]
            if rows:
                print_table("Extraction into a fresh folder, median of %d interleaved rounds: "
                            "seconds (spread)%s;\nthen CPU seconds (user + system), median, and "
                            "peak RSS, MiB, highest of the rounds" % (args.rounds, net),
                            dict(rows), [("zw/floor", "zipwalk", ("floor",)),
                                         ("zw/best", "zipwalk", ("unzip", "bsdtar", "7zz")),
                                         ("zw|/bsdtar|", "zipwalk |", ("bsdtar |",))])
            if "test" in chosen:
                tested = [(label, path, facts) for label, path, facts, _ in made]
                print_table("Test mode, zipwalk e A /dev/null against unzip -tq A, median of %d "
                            "interleaved rounds: seconds (spread)%s;\nthen CPU seconds and peak "
                            "RSS, MiB, as above" % (args.rounds, net),
                            test_rows(args, tested, work, wine),
                            [("zw/unzip", "zipwalk", ("unzip -t",)),
                             ("zw/best", "zipwalk", ("bsdtar -xO", "7zz t"))])
            if "xz" in chosen:
                print_table("Test mode on xz, zipwalk e A /dev/null against xz -dc -T0 of its "
                            "stream, median of %d interleaved rounds: seconds (spread)%s;\nthen "
                            "CPU seconds and peak RSS, MiB, as above" % (args.rounds, net),
                            xz_rows(args, xz_archive, xz_stream, work, wine),
                            [("zw/xz", "zipwalk", ("xz -dc -T0",))])
        if "clash" in chosen:
            print_clash_table(clash_rows(args, work))
        if "aes" in chosen:
            print_table("Decryption: the same files plain and AES-256, by zipwalk alone, median "
                        "of %d interleaved rounds: seconds (spread);\nthen CPU seconds and peak "
                        "RSS, MiB, as above" % args.rounds, aes_rows(args, folder, work),
                        [("aes/plain", "AES-256", ("plain",)),
                         ("test a/p", "AES-256, test", ("plain, test",))])
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(tmp)
        if args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
