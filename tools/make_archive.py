#!/usr/bin/env python3
"""Builds a ZIP archive whose entries zipwalk can decode: JPEG files become method 96 entries
(a lossless JPEG XL transcode made by cjxl), other files method 94 entries (an xz stream made by
xz), or stored or deflated entries. Usable as a command and as a module (build_archive, Entry).

Two files whose entry names would be one file, or a file and a folder of one name, once the
archive is split into files (the rule of same_file.py, beside this script: case and the Unicode
normal form do not count) make it stop before it encodes or writes anything, since the splitting
script would then write one of them under a numbered name.
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import time
import zlib

import same_file

METHOD_STORED = 0
METHOD_DEFLATED = 8
METHOD_MP3 = 94
METHOD_JPEG = 96

LOCAL_HEADER = 0x04034B50
DATA_DESCRIPTOR = 0x08074B50
CENTRAL_HEADER = 0x02014B50
END_OF_CENTRAL_DIR = 0x06054B50

FLAG_DATA_DESCRIPTOR = 1 << 3
FLAG_UTF8_NAME = 1 << 11

# The version of the application note that first lists each method.
VERSION_NEEDED = {METHOD_STORED: 10, METHOD_DEFLATED: 20, METHOD_MP3: 63, METHOD_JPEG: 63}
MADE_BY_UNIX = 3 << 8

LIMIT_32 = 0xFFFFFFFF  # no zip64: larger entries or archives are refused

CJXL = os.environ.get("CJXL", "cjxl")
XZ = os.environ.get("XZ", "xz")


def is_jpeg(content):
    return content[:3] == b"\xff\xd8\xff"


def _run(command, data=None):
    done = subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (shlex.join(command),
                                              done.stderr.decode(errors="replace").strip()))
    return done.stdout


# xz's threaded compressor: blocks that give their sizes, which a decoder can unpack in parallel
# (xz's default block is three dictionaries, 24 MiB at -6). Later options override it.
XZ_DEFAULT_OPTIONS = ("-T0",)


def xz_stream(content, options=()):
    """The .xz stream of content, made by the xz command."""
    return _run([XZ, "-c", *XZ_DEFAULT_OPTIONS, *options], content)


def jpeg_xl_transcode(jpeg):
    """A lossless JPEG XL transcode of a JPEG file, from which the JPEG can be rebuilt exactly."""
    with tempfile.TemporaryDirectory(prefix="make-archive-") as folder:
        source = os.path.join(folder, "in.jpg")
        target = os.path.join(folder, "out.jxl")
        with open(source, "wb") as f:
            f.write(jpeg)
        _run([CJXL, "--lossless_jpeg=1", source, target])
        with open(target, "rb") as f:
            return f.read()


def deflated(content, level=6):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(content) + packer.flush()


def dos_time(seconds):
    """(time, date) fields in MS-DOS form; times before 1980 clamp to 1980-01-01 00:00."""
    t = time.localtime(seconds)
    if t.tm_year < 1980:
        return 0, (1 << 5) | 1
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


class Entry:
    """One archive entry: its name, the original content's CRC-32 and size, and the data as
    stored under its method."""

    def __init__(self, name, content, method, data=None, mtime=None):
        self.name = name
        self.method = method
        self.crc = zlib.crc32(content)
        self.size = len(content)
        self.data = content if data is None else data
        self.time, self.date = dos_time(mtime) if mtime is not None else (0, (1 << 5) | 1)

    @classmethod
    def encode(cls, name, content, method, mtime=None, xz_options=()):
        """An entry of content, encoded here by the method."""
        if method == METHOD_STORED:
            data = content
        elif method == METHOD_DEFLATED:
            data = deflated(content)
        elif method == METHOD_MP3:
            data = xz_stream(content, xz_options)
        elif method == METHOD_JPEG:
            data = jpeg_xl_transcode(content)
        else:
            raise ValueError("no encoder for method %d" % method)
        return cls(name, content, method, data, mtime)


def entry_for_file(path, name=None, others=METHOD_MP3, transcode_jpegs=True, xz_options=()):
    """The entry for a file: JPEG files by content as method 96, other files by `others`."""
    with open(path, "rb") as f:
        content = f.read()
    method = METHOD_JPEG if transcode_jpegs and is_jpeg(content) else others
    if name is None:
        name = os.path.basename(path)
    return Entry.encode(name, content, method, os.path.getmtime(path), xz_options)


def _u16(v):
    return v.to_bytes(2, "little")


def _u32(v):
    return v.to_bytes(4, "little")


def build_archive(entries, data_descriptors=False):
    """The bytes of a whole archive: local headers and data (each followed by a signed data
    descriptor, with zero CRC and sizes in the local header, when data_descriptors is set), the
    central directory and its end record."""
    if len(entries) > 0xFFFF:
        raise ValueError("more than 65535 entries need zip64")
    out = bytearray()
    central = bytearray()
    for e in entries:
        if e.size > LIMIT_32 or len(e.data) > LIMIT_32:
            raise ValueError("%s: entries of 4 GiB or more need zip64" % e.name)
        name = e.name.encode("utf-8")
        flags = (FLAG_DATA_DESCRIPTOR if data_descriptors else 0)
        if not name.isascii():
            flags |= FLAG_UTF8_NAME
        version = VERSION_NEEDED.get(e.method, 20)
        offset = len(out)
        known = (0, 0, 0) if data_descriptors else (e.crc, len(e.data), e.size)
        out += (_u32(LOCAL_HEADER) + _u16(version) + _u16(flags) + _u16(e.method)
                + _u16(e.time) + _u16(e.date) + b"".join(_u32(v) for v in known)
                + _u16(len(name)) + _u16(0) + name)
        out += e.data
        if data_descriptors:
            out += _u32(DATA_DESCRIPTOR) + _u32(e.crc) + _u32(len(e.data)) + _u32(e.size)
        central += (_u32(CENTRAL_HEADER) + _u16(MADE_BY_UNIX | version) + _u16(version)
                    + _u16(flags) + _u16(e.method) + _u16(e.time) + _u16(e.date)
                    + _u32(e.crc) + _u32(len(e.data)) + _u32(e.size)
                    + _u16(len(name)) + _u16(0) + _u16(0) + _u16(0) + _u16(0)
                    + _u32(0o100644 << 16) + _u32(offset) + name)
    if len(out) > LIMIT_32:
        raise ValueError("archives of 4 GiB or more need zip64")
    directory_offset = len(out)
    out += central
    out += (_u32(END_OF_CENTRAL_DIR) + _u16(0) + _u16(0) + _u16(len(entries))
            + _u16(len(entries)) + _u32(len(central)) + _u32(directory_offset) + _u16(0))
    return bytes(out)


def clashing_names(names):
    """The indexes of the first two names that would be one file, or a file and a folder of the
    same name, when the archive is split into files (by the rule of same_file.py); or None."""
    tree = same_file.Tree()
    for index, name in enumerate(names):
        path = same_file.parts(name)
        holder = tree.holder(path)
        if holder is not None:
            return holder, index
        tree.add(path, index)
    return None


OTHERS = {"xz": METHOD_MP3, "stored": METHOD_STORED, "deflated": METHOD_DEFLATED}


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Build a ZIP archive for zipwalk's decode mode: JPEG files (recognised by "
                    "content) become method 96 entries holding a lossless JPEG XL transcode "
                    "made by cjxl; other files become method 94 entries holding an xz stream, "
                    "or stored or deflated entries. The cjxl and xz commands can be named by "
                    "the CJXL and XZ environment variables. Stops before it encodes anything "
                    "when two entry names would be one file, or a file and a folder of one "
                    "name, where case does not count.")
    parser.add_argument("archive", help="the archive to write")
    parser.add_argument("files", nargs="+", help="the files to put in it, in this order")
    parser.add_argument("--others", choices=sorted(OTHERS), default="xz",
                        help="how files other than JPEGs are stored (default: xz, method 94)")
    parser.add_argument("--no-transcode", action="store_true",
                        help="store JPEG files like the others instead of as method 96")
    parser.add_argument("--data-descriptors", action="store_true",
                        help="set flag bit 3: zero CRC and sizes in each local header, and a "
                             "signed data descriptor after each entry's data")
    parser.add_argument("--keep-paths", action="store_true",
                        help="name entries by the paths as given rather than by file name")
    parser.add_argument("--xz-options", default="",
                        help="extra options for xz after its default -T0, which writes blocks "
                             "that decode in parallel (24 MiB each at the default -6), such as "
                             "'-9e --block-size=1MiB', or '-T1' for one block")
    args = parser.parse_args(argv)
    names = [path.replace(os.sep, "/").lstrip("/") if args.keep_paths
             else os.path.basename(path) for path in args.files]
    # Checked before anything is encoded: split_output.py would number one of the names.
    clash = clashing_names(names)
    if clash:
        first, second = clash
        parser.exit(1, "%s: %s and %s would be entries named %s and %s, one file (or a file and "
                       "a folder of one name) where case does not count; rename one%s\n"
                    % (parser.prog, args.files[first], args.files[second], names[first],
                       names[second], "" if args.keep_paths else ", or give --keep-paths"))
    entries = []
    for path, name in zip(args.files, names):
        try:
            entries.append(entry_for_file(path, name, OTHERS[args.others],
                                          not args.no_transcode, shlex.split(args.xz_options)))
        except (OSError, RuntimeError) as problem:
            parser.exit(1, "%s: %s\n" % (path, problem))
    try:
        archive = build_archive(entries, args.data_descriptors)
    except ValueError as problem:
        parser.exit(1, "%s\n" % problem)
    with open(args.archive, "wb") as f:
        f.write(archive)
    return 0


if __name__ == "__main__":
    sys.exit(main())
