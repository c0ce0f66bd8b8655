#!/usr/bin/env python3
"""Walk throughput: times zipwalk over archives made here, best of several runs.

    bench/walk_bench.py [path/to/zipwalk]

- many.zip: 200000 small stored entries (the cost per record: read, list, skip);
- streamed.zip: one 200 MiB entry with a data descriptor, whose data must be scanned;
- stored.zip: one 200 MiB stored entry, skipped by its size.
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from zipfixture import Entry, archive  # noqa: E402


def best_of(command, runs=5):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "zipwalk")
    blob = os.urandom(1 << 20) * 200
    archives = {
        "many.zip": [Entry(b"dir/file-%06d.txt" % i, b"x" * 20) for i in range(200000)],
        "streamed.zip": [Entry(b"big.bin", blob, descriptor=True)],
        "stored.zip": [Entry(b"big.bin", blob)],
    }
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'archive':<14} {'MiB':>7} {'mode':>5} {'seconds':>8} {'MiB/s':>8}")
        for name, entries in archives.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(archive(entries)[0])
            mib = os.path.getsize(path) / (1 << 20)
            for mode in ("d", "x"):
                seconds = best_of([program, mode, path, path if mode == "d" else os.devnull])
                print(f"{name:<14} {mib:7.1f} {mode:>5} {seconds:8.3f} {mib / seconds:8.0f}")


if __name__ == "__main__":
    main()
