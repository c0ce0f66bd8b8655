#!/usr/bin/env python3
"""Decodes a ZIP archive with zipwalk and cuts the decoded output back into one file per entry.

    split_output.py [--zipwalk PROGRAM] ARCHIVE FOLDER

Runs `zipwalk x ARCHIVE <temporary file>` (ARCHIVE may be - for standard input), reads the
listing, and writes each entry of method 94 or 96 to FOLDER under its name in the archive, cut
from the decoded output by its uncompressed size (uSize): the local header's, or for a streamed
entry (flag bit 3) the data descriptor's that follows it. Nothing is written unless zipwalk's
exit status is 0, the sizes add up to the output's length, every name is a safe relative path,
and FOLDER is new or empty. Python 3 standard library only.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

METHODS = (94, 96)
FLAG_STREAMED = 1 << 3
SIZE_IN_ZIP64_BLOCK = 0xFFFFFFFF

STATUS_MEANING = {
    1: "fewer than three arguments",
    2: "the input cannot be opened",
    3: "the output cannot be opened",
    4: "the output file or standard output could not be written completely",
    5: "the walker's stack outgrew its save area",
    6: "the input could not be read to its end",
    7: "an entry of method 94 or 96 was not decoded completely",
    127: "a decoder library is missing",
    0xC0000135: "a decoder DLL is missing",
}

# Names that Windows gives to devices in every folder, whatever the extension.
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", *("COM%d" % n for n in range(1, 10)),
                *("LPT%d" % n for n in range(1, 10))}
# Characters that a Windows file name cannot hold; ':' would also name a drive or a stream.
FORBIDDEN = set(b':<>"|?*')

FIELD = re.compile(rb"(\w+)=([^;]*)")
NAME_LINE = b' name[] = "'


class Refused(Exception):
    """The archive cannot be split safely; nothing was written."""


class Entry:
    def __init__(self, header, name):
        self.method = int(header[b"method"], 16)
        self.streamed = bool(int(header[b"flags"], 16) & FLAG_STREAMED)
        self.header_size = int(header[b"uSize"]) & 0xFFFFFFFF
        self.l_name = int(header[b"l_name"])
        self.name = name
        self.descriptor_size = None

    @property
    def shown_name(self):
        return self.name.decode("utf-8", "backslashreplace")

    def size(self):
        if self.streamed:
            if self.descriptor_size is None:
                raise Refused("%s is streamed, and no data descriptor with a signature follows "
                              "it: the listing gives no size" % self.shown_name)
            return self.descriptor_size
        if self.header_size == SIZE_IN_ZIP64_BLOCK:
            raise Refused("%s keeps its sizes in its ZIP64 block, which the listing does not "
                          "show" % self.shown_name)
        return self.header_size


def fields(line):
    return dict(FIELD.findall(line))


def parse_listing(text):
    """The entries of a decode-mode listing, each with the size of a data descriptor that
    follows a streamed one."""
    lines = [line[:-1] if line.endswith(b"\r") else line for line in text.split(b"\n")]
    if lines[0] != b"mode=0":
        raise Refused("not a decode-mode listing")
    entries = []
    i = 1
    while i < len(lines):
        line = lines[i]
        if line.startswith(b" vers=") and i + 2 < len(lines):
            header = {**fields(line), **fields(lines[i + 1])}
            name_line = lines[i + 2]
            if not (name_line.startswith(NAME_LINE) and name_line.endswith(b'"')):
                raise Refused("a local header without its name line")
            entries.append(Entry(header, name_line[len(NAME_LINE):-1]))
            i += 3
            continue
        if line.startswith(b" crc32=") and entries:
            last = entries[-1]
            if last.streamed and last.descriptor_size is None:
                # A 16-byte descriptor prints sizes of 2^31 and more as negative numbers.
                size = int(fields(line)[b"uSize"])
                last.descriptor_size = size + (1 << 32) if size < 0 else size
        i += 1
    return entries


def unsafe(entry):
    """Why the entry's name is no safe relative path on Linux and Windows, or None."""
    name = entry.name
    if len(name) != entry.l_name:
        return "holds bytes below 0x20"
    if any(byte in FORBIDDEN for byte in name):
        return "holds one of : < > \" | ? *"
    parts = re.split(rb"[/\\]", name)
    if not name or name[:1] in (b"/", b"\\"):
        return "is empty or absolute"
    for part in parts:
        if part in (b"", b".", b".."):
            return "has an empty, . or .. component"
        if part[-1:] in (b".", b" "):
            return "has a component that ends in a dot or a blank"
        if part.split(b".")[0].upper().decode("latin-1") in DEVICE_NAMES:
            return "names a Windows device"
    if os.name == "nt":
        try:
            name.decode("utf-8")
        except UnicodeDecodeError:
            return "is not UTF-8, as names written on Windows must be"
    return None


def plan(entries, output_size):
    """(relative path parts, size) for each entry to write, in output order."""
    chosen = [e for e in entries if e.method in METHODS]
    problems = ["%r %s" % (e.shown_name, why) for e in chosen for why in [unsafe(e)] if why]
    if problems:
        raise Refused("unsafe entry names:\n  " + "\n  ".join(problems))
    pieces = [(re.split(rb"[/\\]", e.name), e.size()) for e in chosen]
    total = sum(size for _, size in pieces)
    if total != output_size:
        raise Refused("the entries' sizes add up to %d bytes, but the output holds %d"
                      % (total, output_size))
    # Case-insensitive file systems would make two names one file.
    files, folders = set(), set()
    for parts, _ in pieces:
        key = b"/".join(parts).lower()
        if key in files or key in folders:
            raise Refused("two entries would be the same file: %s"
                          % key.decode("utf-8", "backslashreplace"))
        files.add(key)
        for k in range(1, len(parts)):
            folders.add(b"/".join(parts[:k]).lower())
    clash = files & folders
    if clash:
        raise Refused("a name is both a file and a folder: %s"
                      % sorted(clash)[0].decode("utf-8", "backslashreplace"))
    return pieces


def run_zipwalk(program, archive, output):
    try:
        proc = subprocess.run([program, "x", archive, output], stdout=subprocess.PIPE)
    except OSError as problem:
        raise Refused("cannot run %s: %s" % (program, problem))
    status = proc.returncode & 0xFFFFFFFF
    if status != 0:
        raise Refused("zipwalk ended with exit status %d (%s); nothing was split"
                      % (proc.returncode, STATUS_MEANING.get(status, "unknown")))
    return proc.stdout


def write_pieces(pieces, output, folder):
    root = os.path.realpath(folder)
    with open(output, "rb") as source:
        for parts, size in pieces:
            path = os.path.join(os.fsencode(root), *parts)
            # The checks above keep every path inside the folder; this holds them to it.
            if os.path.commonpath([os.path.realpath(path), os.fsencode(root)]) != \
                    os.fsencode(root):
                raise Refused("%s would leave the folder" % os.fsdecode(path))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "xb") as target:
                left = size
                while left:
                    block = source.read(min(left, 1 << 20))
                    target.write(block)
                    left -= len(block)
            print("%d %s" % (size, os.fsdecode(os.path.join(os.fsencode(folder), *parts))))


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Decode ARCHIVE with zipwalk and write each entry of method 94 or 96 to "
                    "FOLDER under its name, cut from the decoded output by its uSize. Writes "
                    "nothing unless zipwalk's exit status is 0, the sizes add up, every name is "
                    "a safe relative path and FOLDER is new or empty.")
    parser.add_argument("archive", help="the ZIP archive, or - for standard input")
    parser.add_argument("folder", help="where the files go: a new or empty folder")
    parser.add_argument("--zipwalk", default="zipwalk",
                        help="the zipwalk program (default: zipwalk, found on the PATH)")
    args = parser.parse_args(argv)
    folder = args.folder
    try:
        if os.path.exists(folder) and (not os.path.isdir(folder) or os.listdir(folder)):
            raise Refused("%s is not a new or empty folder" % folder)
        parent = os.path.dirname(os.path.abspath(folder))
        # The decoded output waits beside the folder, where there is room for the files too.
        handle, output = tempfile.mkstemp(prefix=".zipwalk-", suffix=".out", dir=parent)
        os.close(handle)
        try:
            listing = run_zipwalk(args.zipwalk, args.archive, output)
            pieces = plan(parse_listing(listing), os.path.getsize(output))
            os.makedirs(folder, exist_ok=True)
            write_pieces(pieces, output, folder)
        finally:
            os.remove(output)
    except (Refused, OSError) as problem:
        print("split_output.py: %s" % problem, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
