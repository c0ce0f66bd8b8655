"""Builders for ZIP records and archives with every field chosen by the test.

    local_header(name=b"a.txt", method=96, csize=5)

Lengths follow the variable parts unless given. archive() lays out whole archives and knows
the listing lines each of its records should give.
"""
import struct
import zlib

from zipmodel import descriptor_lines, end_lines, local_lines


def local_header(vers=20, flags=0, method=0, time=0, date=0, crc=0, csize=0, usize=0,
                 name=b"", extra=b"", l_name=None, l_extra=None):
    l_name = len(name) if l_name is None else l_name
    l_extra = len(extra) if l_extra is None else l_extra
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, vers, flags, method, time, date, crc,
                       csize, usize, l_name, l_extra) + name + extra


def central_header(made_by=20, vers=20, flags=0, method=0, time=0, date=0, crc=0, csize=0,
                   usize=0, disk=0, internal=0, external=0, offset=0, name=b"", extra=b"",
                   comment=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, vers, flags, method, time,
                       date, crc, csize, usize, len(name), len(extra), len(comment), disk,
                       internal, external, offset) + name + extra + comment


def end_of_central_dir(disk=0, start_disk=0, entries_on_disk=0, entries=0, dir_size=0,
                       dir_offset=0, comment=b""):
    return struct.pack("<IHHHHIIH", 0x06054B50, disk, start_disk, entries_on_disk, entries,
                       dir_size, dir_offset, len(comment)) + comment


def data_descriptor(crc=0, csize=0, usize=0):
    return struct.pack("<IIII", 0x08074B50, crc, csize, usize)


class Entry:
    """One entry: its name, stored data, method and header fields. With descriptor=True the
    local header carries flag 8 and zero sizes, and a signed data descriptor follows the data."""

    def __init__(self, name, data, method=0, descriptor=False, vers=20, time=0x6B2A,
                 date=0x4E46, usize=None, crc=None):
        self.name, self.data, self.method, self.descriptor = name, data, method, descriptor
        self.vers, self.time, self.date = vers, time, date
        self.usize = len(data) if usize is None else usize
        self.crc = zlib.crc32(data) if crc is None else crc


def archive(entries, comment=b""):
    """Returns (archive bytes, decode-mode lines, dump-mode lines) for the entries."""
    out, central = bytearray(), bytearray()
    decode_lines, dump_lines = [], []
    for e in entries:
        offset = len(out)
        flags = 8 if e.descriptor else 0
        sizes = (0, 0, 0) if e.descriptor else (e.crc, len(e.data), e.usize)
        out += local_header(vers=e.vers, flags=flags, method=e.method, time=e.time,
                            date=e.date, crc=sizes[0], csize=sizes[1], usize=sizes[2],
                            name=e.name)
        lines = local_lines(e.vers, flags, e.method, e.time, e.date, *sizes, e.name, 0)
        decode_lines += lines
        dump_lines += lines
        out += e.data
        if e.descriptor:
            out += data_descriptor(e.crc, len(e.data), e.usize)
            decode_lines += descriptor_lines(e.crc, len(e.data), e.usize)
        central += central_header(vers=e.vers, flags=flags, method=e.method, time=e.time,
                                  date=e.date, crc=e.crc, csize=len(e.data), usize=e.usize,
                                  offset=offset, name=e.name)
    dir_offset = len(out)
    out += central
    n = len(entries) & 0xFFFF  # the end record counts entries in 16 bits
    out += end_of_central_dir(entries_on_disk=n, entries=n, dir_size=len(central),
                              dir_offset=dir_offset, comment=comment)
    decode_lines += end_lines(0, 0, n, n, len(central), dir_offset)
    return bytes(out), [b"mode=0"] + decode_lines, [b"mode=1"] + dump_lines


def zip64_extra(*values, tag=1):
    """An extra-field block (the ZIP64 block by default) holding 8-byte values, in order."""
    return struct.pack("<HH", tag, 8 * len(values)) + b"".join(
        struct.pack("<Q", v) for v in values)


def data_descriptor64(crc=0, csize=0, usize=0):
    """The 24-byte data descriptor of ZIP64 entries."""
    return struct.pack("<IIQQ", 0x08074B50, crc, csize, usize)


def zip64_end_of_central_dir(disk=0, start_disk=0, entries_on_disk=0, entries=0, dir_size=0,
                             dir_offset=0, extensible=b""):
    return struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(extensible), 45, 45, disk,
                       start_disk, entries_on_disk, entries, dir_size,
                       dir_offset) + extensible


def zip64_locator(end_offset=0, disks=1):
    return struct.pack("<IIQI", 0x07064B50, 0, end_offset, disks)
