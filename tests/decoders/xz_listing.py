"""The blocks of an xz stream as `xz --list` sees them, for the tests that make streams of
several blocks and damage or cut one of them.
"""
import os
import subprocess
import tempfile
from collections import namedtuple

XZ = os.environ.get("XZ", "xz")

# Where the block starts in the stream and in the original, its size in the stream, and its
# flags: "cu" when its header gives both sizes, which a threaded decoder needs.
Block = namedtuple("Block", "start original_start size flags")


def xz_blocks(stream):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "in.xz")
        with open(path, "wb") as f:
            f.write(stream)
        listing = subprocess.run([XZ, "--robot", "--list", "-vv", path], stdout=subprocess.PIPE,
                                 check=True).stdout.decode()
    # block, stream, block in stream, block in file, start, original start, size, original
    # size, ratio, check, check value, header size, flags, ...
    return [Block(int(f[4]), int(f[5]), int(f[6]), f[12])
            for f in (line.split("\t") for line in listing.splitlines())
            if f[0] == "block"]
