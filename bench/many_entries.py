#!/usr/bin/env python3
"""Memory of extract mode's test mode on an archive of a million empty entries, each held
against the central directory: the peak resident set of zipwalk, and of a second build (the one
before, say) beside it, measured by the kernel (getrusage of the child).

    bench/many_entries.py build/bin/zipwalk [OTHER_ZIPWALK] [--entries N]
"""
import argparse
import os
import struct
import subprocess
import tempfile
import time
import zlib


def archive(path, n):
    """n empty stored entries, d/0000000 and on, then their directory."""
    empty_crc = zlib.crc32(b"")
    with open(path, "wb") as f:
        at = 0
        for i in range(n):
            name = b"d/%07d" % i
            head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, empty_crc, 0, 0,
                               len(name), 0) + name
            f.write(head)
            at += len(head)
        start = at
        for i in range(n):
            name = b"d/%07d" % i
            offset = i * (30 + len(name))
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0, 0x21,
                                empty_crc, 0, 0, len(name), 0, 0, 0, 0, 0o100644 << 16,
                                offset) + name)
            at += 46 + len(name)
        if n >= 0xFFFF:  # the count needs the ZIP64 end record, and its locator
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, at - start,
                                start))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, at, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(n, 0xFFFF), min(n, 0xFFFF),
                            at - start, start, 0))


def peak_of(program, path):
    """(seconds, peak resident KiB, status) of one test-mode run. A child's peak counts what it
    held before it started the program, so the child that measures is a small one: a shell's
    exec of it would still count this interpreter."""
    began = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", program, "e", path, os.devnull],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    kib = int(proc.stderr.split()[-1])
    return time.monotonic() - began, kib, proc.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--entries", type=int, default=1000000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "many.zip")
        archive(path, args.entries)
        print("%d entries, %d bytes" % (args.entries, os.path.getsize(path)))
        for program in args.programs:
            seconds, kib, status = peak_of(program, path)
            print("%-40s %6.2f s  peak %7.1f MiB  status %d" % (program, seconds, kib / 1024,
                                                                  status))


if __name__ == "__main__":
    main()
