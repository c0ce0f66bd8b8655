#!/usr/bin/env python3
"""Decodes a ZIP archive with zipwalk and cuts the decoded output back into one file per entry.

    split_output.py [--zipwalk PROGRAM] ARCHIVE FOLDER

Runs `zipwalk x ARCHIVE <temporary file>` (ARCHIVE may be - for standard input), reads the
listing, and cuts the decoded output, in order, into one piece per entry of method 94 or 96 by
its uncompressed size (uSize): the local header's, or for a streamed entry (flag bit 3) that of
the data descriptor after it. An entry is written to FOLDER under its name in the archive only
when its piece verifies: the piece has the CRC-32 and size that the listing gives for the entry,
and it lines up. Pieces line up from the start of the output while every piece before them
verified, and from its end while every piece after them did: an entry that decoded to fewer or
more bytes than its size shifts the pieces after it, so one such entry costs only itself, and
the entries between two such entries are lost with them. An entry whose size only its ZIP64
block holds (the listing does not show it) is written when it is the one piece left between the
two and its CRC-32 verifies; a streamed entry without a signed data descriptor after it gives
nothing to verify and is never written. Entries of other methods, which decode mode does not
write, are counted on standard error.

What zipwalk's exit status allows:
  0     the listing and the output are complete; every piece is verified all the same, which
        also catches a zipwalk that checks nothing.
  7, 8  7: an entry of method 94 or 96 did not decode as stored; 8: the input is not a whole
        archive. With either the input may have ended inside the last local header listed (a
        cut in the header or data of an entry of method 94 or 96 gives 7), whose fields and
        name are then made up of 0xFF bytes where it lacks them. So when no record is listed
        after the last entry, it is written only when its piece verifies and holds data, which
        shows that its header was whole; every other entry as for 0.
  other nothing is written: the output is not whole (4, 6) or there is none.

Nothing is written either when a name is not a safe relative path on Linux and Windows, or
FOLDER is neither new nor empty. An entry whose name would be the same file as that of an entry
written before it (by the rule of same_file.py, beside this script: as NTFS and APFS compare
names, where case and the Unicode normal form do not count), as in two archives joined, or
whose file would be a folder of such an entry, or a folder its file, is written all the same,
with " (2)", " (3)", ... before the last extension of the name that is taken ("a (2).txt",
"archive.tar (2).gz", "noext (2)"); standard error says so for each. The files are written into
a temporary folder beside FOLDER, which becomes FOLDER once they are all written, so a failure
(a name too long for the file system, a full disk) leaves nothing half-written.

Exit status: 0 when every entry of method 94 or 96 was written, numbered or not; 1 when one or
more were not (each is named on standard error, with the reason), nothing could be, or the
output holds bytes that belong to no entry's piece; 2 for a wrong command line. Python 3
standard library only.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

import same_file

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
    7: "an entry of method 94 or 96 was not decoded completely, or its bytes differ from what "
       "the archive stored for it",
    8: "the archive is not whole: the input ended inside a record or an entry's data, or the "
       "last record is not a whole end of central directory record",
    127: "a decoder library is missing",
    0xC0000135: "a decoder DLL is missing",
}
# The statuses after which the listing and the output are whole enough to verify piece by piece.
STATUSES_TO_SPLIT = (0, 7, 8)
# A cut archive ends with 8, or with 7 when the cut falls in the header or data of an entry of
# method 94 or 96; the record that the input ends in is listed with 0xFF bytes for what it lacks.
STATUSES_OF_A_CUT = (7, 8)

# Names that Windows gives to devices in every folder, whatever the extension; it reads the
# superscript digits as digits, and some versions reserve COM0 and LPT0 too.
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                *("%s%s" % (port, digit) for port in ("COM", "LPT")
                  for digit in "0123456789\u00b9\u00b2\u00b3")}
# Characters that a Windows file name cannot hold; ':' would also name a drive or a stream.
FORBIDDEN = set(b':<>"|?*')
SEPARATORS = re.compile(rb"[/\\]")

FIELD = re.compile(rb"(\w+)=([^;]*)")
NAME_LINE = b' name[] = "'
# The first words of the lines of the records that the listing shows besides local headers.
OTHER_RECORDS = (b" crc32=", b" DiskNumber=", b" DirSize=", b" Zip64 ")


class Refused(Exception):
    """The archive cannot be split safely; nothing was written."""


def shown(name):
    """A name for a message: control characters as \\xHH, cut at 100 characters."""
    text = "".join("\\x%02X" % ord(c) if c < " " else c
                   for c in name.decode("utf-8", "backslashreplace"))
    return text if len(text) <= 100 else text[:100] + "..."


def name_codec(name):
    """How a name reads as text: UTF-8, or one character per byte when it is not UTF-8."""
    try:
        name.decode("utf-8")
        return "utf-8"
    except UnicodeDecodeError:
        return "latin-1"


def name_text(name):
    return name.decode(name_codec(name))


class Entry:
    def __init__(self, header, name):
        self.method = int(header[b"method"], 16)
        self.streamed = bool(int(header[b"flags"], 16) & FLAG_STREAMED)
        self.header_crc = int(header[b"crc32"], 16)
        self.header_size = int(header[b"uSize"]) & 0xFFFFFFFF
        self.l_name = int(header[b"l_name"])
        self.name = name
        self.descriptor = None  # (crc, size) of a data descriptor listed right after it
        self.followed = False  # whether any record is listed after it

    @property
    def shown_name(self):
        return shown(self.name)

    @property
    def crc(self):
        """The CRC-32 its piece must have, or None when the listing does not give it."""
        if self.streamed:
            return self.descriptor[0] if self.descriptor else None
        return self.header_crc

    @property
    def size(self):
        """The size its piece must have, or None when the listing does not give it."""
        if self.streamed:
            return self.descriptor[1] if self.descriptor else None
        return None if self.header_size == SIZE_IN_ZIP64_BLOCK else self.header_size

    def parts(self):
        return SEPARATORS.split(self.name)


def fields(line):
    return dict(FIELD.findall(line))


def parse_listing(text):
    """The entries of a decode-mode listing, each with the data descriptor listed right after
    it, if any."""
    lines = [line[:-1] if line.endswith(b"\r") else line for line in text.split(b"\n")]
    if lines[0] != b"mode=0":
        raise Refused("not a decode-mode listing")
    entries = []
    i = 1
    while i < len(lines):
        line = lines[i]
        if line.startswith(b" vers=") and i + 2 < len(lines):
            if entries:
                entries[-1].followed = True
            header = {**fields(line), **fields(lines[i + 1])}
            name_line = lines[i + 2]
            if not (name_line.startswith(NAME_LINE) and name_line.endswith(b'"')):
                raise Refused("a local header without its name line")
            entries.append(Entry(header, name_line[len(NAME_LINE):-1]))
            i += 3
            continue
        if line.startswith(OTHER_RECORDS) and entries:
            last = entries[-1]
            if line.startswith(b" crc32=") and not last.followed:
                descriptor = fields(line)
                # A 16-byte descriptor prints sizes of 2^31 and more as negative numbers.
                size = int(descriptor[b"uSize"])
                last.descriptor = (int(descriptor[b"crc32"], 16),
                                   size + (1 << 32) if size < 0 else size)
            last.followed = True
        i += 1
    return entries


def unsafe(entry):
    """Why the entry's name is no safe relative path on Linux and Windows, or None."""
    name = entry.name
    if len(name) != entry.l_name:
        return "holds bytes below 0x20"
    if any(byte in FORBIDDEN for byte in name):
        return "holds one of : < > \" | ? *"
    if not name or name[:1] in (b"/", b"\\"):
        return "is empty or absolute"
    for part in entry.parts():
        if part in (b"", b".", b".."):
            return "has an empty, . or .. component"
        if part[-1:] in (b".", b" "):
            return "has a component that ends in a dot or a blank"
        # Windows drops the blanks before the extension: "nul .txt" is NUL.
        if name_text(part).partition(".")[0].rstrip(" ").upper() in DEVICE_NAMES:
            return "names a Windows device"
    if os.name == "nt":
        try:
            name.decode("utf-8")
        except UnicodeDecodeError:
            return "is not UTF-8, as names written on Windows must be"
    return None


def refuse_unsafe_names(entries):
    problems = ["%r %s" % (e.shown_name, why) for e in entries for why in [unsafe(e)] if why]
    if problems:
        raise Refused("unsafe entry names:\n  " + "\n  ".join(problems))


def place(chosen):
    """The path, as a list of names, of each chosen entry's file; and a line for each entry
    whose name (or a folder of it) an entry written before it takes, which is numbered."""
    tree = same_file.Tree()
    paths, renamed = [], []
    for entry, _ in chosen:
        parts = entry.parts()
        wanted = [name_text(part) for part in parts]
        holder = tree.holder(wanted)
        placed = tree.add_apart(wanted, entry)
        path = [text.encode(name_codec(part)) for text, part in zip(placed, parts)]
        paths.append(path)
        if holder is not None:
            renamed.append("%s is written as %s: its place is taken by %s, written before it"
                           % (entry.shown_name, shown(b"/".join(path)), holder.shown_name))
    return paths, renamed


def crc_of(source, start, size):
    """The CRC-32 of size bytes of source from start, or None when source ends first."""
    source.seek(start)
    crc = 0
    while size:
        block = source.read(min(size, 1 << 20))
        if not block:
            return None
        crc = zlib.crc32(block, crc)
        size -= len(block)
    return crc


def locate(entries, source, length):
    """(start, size) of each entry's piece in the output, or None where it does not verify or
    cannot be found; and the index range [first, end) of the entries that neither end of the
    output reaches."""
    found = [None] * len(entries)

    def verifies(entry, start):
        return (entry.size is not None and start >= 0 and start + entry.size <= length
                and crc_of(source, start, entry.size) == entry.crc)

    first, front = 0, 0
    while first < len(entries) and verifies(entries[first], front):
        found[first] = (front, entries[first].size)
        front += entries[first].size
        first += 1
    end, back = len(entries), length
    # Never into bytes that the front already gave away: a piece that verified there did so
    # only because two entries hold the same bytes.
    while end > first and entries[end - 1].size is not None and \
            back - entries[end - 1].size >= front and \
            verifies(entries[end - 1], back - entries[end - 1].size):
        end -= 1
        back -= entries[end].size
        found[end] = (back, entries[end].size)
    if end - first == 1 and entries[first].size is None and entries[first].crc is not None \
            and crc_of(source, front, back - front) == entries[first].crc:
        found[first] = (front, back - front)
        first = end
    return found, first, end


def why_not(entry, index, first, end):
    if entry.size is None and entry.streamed:
        return ("is streamed, and no data descriptor with a signature follows it: the listing "
                "gives no size or CRC-32 to check its piece by")
    if entry.size is None and end - first == 1:
        return ("its piece, the bytes between the entries around it, does not match the CRC-32 "
                "stored for it")
    if entry.size is None:
        return ("keeps its size in its ZIP64 block, which the listing does not show, and the "
                "entries around it do not line up")
    if index in (first, end - 1):
        return "its piece does not match the CRC-32 and size stored for it"
    return ("its piece cannot be placed: entries before and after it did not decode as stored, "
            "so the pieces between them may be shifted")


def header_cut_short(listed, status):
    """The last entry listed when the input may have ended in its header, whose fields are then
    made up of 0xFF bytes in part; or None."""
    if status in STATUSES_OF_A_CUT and listed and not listed[-1].followed:
        return listed[-1]
    return None


def plan(entries, suspect, source, length):
    """(entries to write, each with its piece; entries not written, each with the reason; the
    suspect, the entry whose header an archive cut short may have made up, when it is not
    written, or None; problems of the output as a whole)."""
    found, first, end = locate(entries, source, length)
    chosen, left_out, cut = [], [], None
    for index, (entry, piece) in enumerate(zip(entries, found)):
        if entry is suspect and not (piece and piece[1]):
            # Only data that verifies shows that the input went on past its header.
            cut = entry
            left_out.append((entry, "the archive is cut short in or after it, its last entry"))
        elif piece:
            chosen.append((entry, piece))
        else:
            left_out.append((entry, why_not(entry, index, first, end)))
    problems = []
    sizes = [e.size for e in entries]
    if all(found):
        unclaimed = length - sum(size for _, size in found)
        if unclaimed:
            problems.append("%d bytes of the decoded output belong to no entry's piece"
                            % unclaimed)
    elif None not in sizes and sum(sizes) != length:
        problems.append("the decoded output holds %d bytes, but the entries' sizes add up to %d"
                        % (length, sum(sizes)))
    return chosen, left_out, cut, problems


def run_zipwalk(program, archive, output):
    try:
        proc = subprocess.run([program, "x", archive, output], stdout=subprocess.PIPE)
    except OSError as problem:
        raise Refused("cannot run %s: %s" % (program, problem))
    status = proc.returncode & 0xFFFFFFFF
    meaning = "zipwalk ended with exit status %d (%s)" % (
        proc.returncode, STATUS_MEANING.get(status, "unknown"))
    if status not in STATUSES_TO_SPLIT:
        raise Refused(meaning + "; nothing was split")
    return status, meaning, proc.stdout


def write_pieces(chosen, paths, source, folder):
    """Writes each chosen entry's piece under folder, at its path; returns (size, path) of
    each."""
    root = os.fsencode(os.path.realpath(folder))
    written = []
    for (_, (start, size)), parts in zip(chosen, paths):
        path = os.path.join(root, *parts)
        # The checks of the names keep every path inside the folder; this holds them to it.
        if os.path.commonpath([os.path.realpath(path), root]) != root:
            raise Refused("%s would leave the folder" % os.fsdecode(path))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        source.seek(start)
        with open(path, "xb") as target:
            left = size
            while left:
                block = source.read(min(left, 1 << 20))
                target.write(block)
                left -= len(block)
        written.append((size, parts))
    return written


def move_into_place(built, folder):
    try:
        os.rename(built, folder)
    except FileExistsError:
        # Windows renames nothing over a folder, even an empty one.
        os.rmdir(folder)
        os.rename(built, folder)


def split(program, archive, folder):
    """Splits the archive into folder; returns the lines for standard output and for standard
    error, and whether every entry was written."""
    if os.path.exists(folder) and (not os.path.isdir(folder) or os.listdir(folder)):
        raise Refused("%s is not a new or empty folder" % folder)
    # The decoded output and the files wait beside the folder, on the file system that the
    # files end on, so that the last step is a rename.
    parent = os.path.dirname(os.path.abspath(folder))
    work = tempfile.mkdtemp(prefix=".zipwalk-split-", dir=parent)
    try:
        output = os.path.join(work, "decoded")
        status, meaning, listing = run_zipwalk(program, archive, output)
        listed = parse_listing(listing)
        suspect = header_cut_short(listed, status)
        entries = [e for e in listed if e.method in METHODS]
        with open(output, "rb") as source:
            chosen, left_out, cut, problems = plan(entries, suspect, source,
                                                   os.path.getsize(output))
            # A name that the archive cut short is made up; it is not written either.
            refuse_unsafe_names([e for e in entries if e is not cut])
            paths, renamed = place(chosen)
            built = os.path.join(work, "files")
            os.mkdir(built)
            written = write_pieces(chosen, paths, source, built)
        if chosen or not left_out:
            move_into_place(built, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    out = ["%d %s" % (size, os.fsdecode(os.path.join(os.fsencode(folder), *parts)))
           for size, parts in written]
    err = [meaning] if status else []
    err += problems
    err += renamed
    # A header that the input may have ended in is no entry of another method for sure.
    others = sum(1 for e in listed if e.method not in METHODS and e is not suspect)
    if others:
        err.append("1 entry of another method is not in the output" if others == 1 else
                   "%d entries of other methods are not in the output" % others)
    if suspect and suspect.method not in METHODS:
        err.append("the archive is cut short in or after its last entry, whose header may be "
                   "made up: it is not in the output")
    if left_out:
        err.append("%d of %d entries were not written:" % (len(left_out), len(entries)))
        err += ["  %s: %s" % (e.shown_name, why) for e, why in left_out]
    return out, err, not left_out and not problems


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Decode ARCHIVE with zipwalk and write each entry of method 94 or 96 to "
                    "FOLDER under its name, cut from the decoded output by its uSize, when its "
                    "piece has the CRC-32 and size stored for it. A name that would be the same "
                    "file as one written before it (case and Unicode normal form do not count) "
                    "gets \" (2)\", \" (3)\", ... before its last extension. Writes nothing "
                    "when zipwalk's exit status is other than 0, 7 or 8, a name is not a safe "
                    "relative path, or FOLDER is neither new nor empty. Exits with 1, naming "
                    "them, when some entries of method 94 or 96 could not be written; counts "
                    "the entries of other methods, which decode mode does not write.")
    parser.add_argument("archive", help="the ZIP archive, or - for standard input")
    parser.add_argument("folder", help="where the files go: a new or empty folder")
    parser.add_argument("--zipwalk", default="zipwalk",
                        help="the zipwalk program (default: zipwalk, found on the PATH)")
    args = parser.parse_args(argv)
    try:
        out, err, complete = split(args.zipwalk, args.archive, args.folder)
    except (Refused, OSError) as problem:
        print("split_output.py: %s" % problem, file=sys.stderr)
        return 1
    for line in out:
        print(line)
    for line in err:
        print(line if line.startswith("  ") else "split_output.py: " + line, file=sys.stderr)
    return 0 if complete else 1


if __name__ == "__main__":
    sys.exit(main())
