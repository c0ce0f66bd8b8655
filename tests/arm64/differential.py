#!/usr/bin/env python3
"""Two builds of zipwalk, say an x86-64 one and an AArch64 one, over the same inputs: each input
is run in dump mode, in decode mode, and in decode mode on a pipe, and the two builds must agree
byte for byte on the exit status, the listing, standard error and the decoded output.

    differential.py --reference build/bin/zipwalk \\
                    --candidate build-arm64/bin/zipwalk --candidate-runner qemu-aarch64 \\
                    tests/fuzz/corpus/walk tests/walk samples/sample.zip

A folder stands for every file under it; any file is a byte stream to walk, archive or not.
Exit status 0 when every run agrees, 1 when any differ (each difference is printed), 2 when the
paths hold no file.
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

# (name, mode argument, input on a pipe); dump mode's output must exist and is never written.
RUNS = [("dump", "d", False), ("decode", "x", False), ("decode on a pipe", "x", True)]


def files_under(paths):
    found = []
    for path in paths:
        if os.path.isdir(path):
            for folder, subfolders, names in os.walk(path):
                subfolders.sort()
                found += [os.path.join(folder, n) for n in sorted(names)
                          if os.path.isfile(os.path.join(folder, n))]
        elif os.path.isfile(path):
            found.append(path)
        else:
            print(f"not found: {path}", file=sys.stderr)
    return found


def walk(command, mode, source, on_pipe, scratch):
    """(status, listing, standard error, output bytes or None) of one run."""
    out = os.path.join(scratch, "out.bin")
    if os.path.exists(out):
        os.remove(out)
    target = source if mode == "d" else out
    # Each build loads the decoder libraries beside it, never ones named by the caller.
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    with open(source, "rb") as stream:
        proc = subprocess.run(command + [mode, "-" if on_pipe else source, target],
                              stdin=stream if on_pipe else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=scratch, timeout=300)
    output = None
    if mode != "d" and os.path.exists(out):
        with open(out, "rb") as f:
            output = f.read()
    return proc.returncode, proc.stdout, proc.stderr, output


def first_difference(a, b):
    if a is None or b is None:
        return "present in one only"
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"{len(a)} and {len(b)} bytes, first difference at byte {at}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reference", required=True, help="one build's program")
    parser.add_argument("--reference-runner", default="", help="a command that runs it")
    parser.add_argument("--candidate", required=True, help="the other build's program")
    parser.add_argument("--candidate-runner", default="", help="a command that runs it")
    parser.add_argument("paths", nargs="+", help="input files and folders")
    args = parser.parse_args()
    reference = shlex.split(args.reference_runner) + [os.path.abspath(args.reference)]
    candidate = shlex.split(args.candidate_runner) + [os.path.abspath(args.candidate)]

    sources = [os.path.abspath(f) for f in files_under(args.paths)]
    if not sources:
        print("no input files", file=sys.stderr)
        return 2
    differences = 0
    with tempfile.TemporaryDirectory(prefix="zipwalk-differential-") as scratch:
        for source in sources:
            for name, mode, on_pipe in RUNS:
                a = walk(reference, mode, source, on_pipe, scratch)
                b = walk(candidate, mode, source, on_pipe, scratch)
                for what, x, y in zip(("exit status", "listing", "standard error", "output"),
                                      a, b):
                    if x != y:
                        differences += 1
                        detail = f"{x} and {y}" if what == "exit status" else \
                            first_difference(x, y)
                        print(f"{source} ({name}): {what} differs: {detail}")
    print(f"{len(sources)} inputs, {len(sources) * len(RUNS)} runs of each build, "
          f"{differences} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
