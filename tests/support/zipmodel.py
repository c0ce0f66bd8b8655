"""An independent model of zipwalk's listing, for checking the program against.

It scans a byte string the way the tool is meant to: five signatures at any offset, records
read field by field with the end of input as -1 (a cut-short field has every higher bit set),
entry data skipped by its length (cSize, or the ZIP64 block's size). Decoding is not modelled:
entries are taken as skipped, which is what happens when the decoder libraries refuse to start.
"""
import struct

SIG_LOCAL = 0x504B0304
SIG_CENTRAL = 0x504B0102
SIG_END = 0x504B0506
SIG_ZIP64_END = 0x504B0606
SIG_DESCRIPTOR = 0x504B0708
SIGNATURES = (SIG_LOCAL, SIG_CENTRAL, SIG_END, SIG_ZIP64_END, SIG_DESCRIPTOR)
FF32 = 0xFFFFFFFF


class _Stream:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        if self.pos < len(self.data):
            self.pos += 1
            return self.data[self.pos - 1]
        return -1

    def field(self, width):
        value = 0
        for k in range(width):
            value |= (self.byte() & 0xFFFFFFFF) << (8 * k)
        return value & ((1 << (8 * width)) - 1)

    def take(self, n):
        got = self.data[self.pos:self.pos + n]
        self.pos += len(got)
        return got + b"\xFF" * (n - len(got))

    def skip(self, n):
        self.pos = min(len(self.data), self.pos + n)


def s32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def name_text(name):
    return b"".join(b"\\x%02X" % c if c < 0x20 else bytes([c]) for c in name)


def local_lines(vers, flags, method, time, date, crc, csize, usize, name, l_extra):
    return [
        b" vers=%d; flags=%04X; method=%04X; FileTime=%04X; FileDate=%04X"
        % (vers, flags, method, time, date),
        b" crc32=%08X; cSize=%d; uSize=%d; l_name=%d; l_extra=%d"
        % (crc, s32(csize), s32(usize), len(name), l_extra),
        b' name[] = "' + name_text(name) + b'"',
    ]


def descriptor_lines(crc, csize, usize, sizes64=False):
    if sizes64:
        return [b" crc32=%08X; cSize=%d; uSize=%d; " % (crc, csize, usize)]
    return [b" crc32=%08X; cSize=%d; uSize=%d; " % (crc, s32(csize), s32(usize))]


def zip64_end_lines(disk, start_disk, on_disk, entries, size, offset):
    return [
        b" Zip64 DiskNumber=%d; StartDiskNumber=%d; EntriesOnDisk=%d; EntriesInDirectory=%d"
        % (disk, start_disk, on_disk, entries),
        b" Zip64 DirSize=%d; DirOffs=%X..%X"
        % (size, offset, (offset + size) & 0xFFFFFFFFFFFFFFFF),
    ]


def zip64_values(extra):
    """The 8-byte values of the first ZIP64 block (tag 1) of an extra field, or None when there
    is none: a block running past the field ends the search, and one under 8 bytes is none."""
    at = 0
    while len(extra) - at >= 4:
        tag, size = struct.unpack_from("<HH", extra, at)
        data = extra[at + 4:at + 4 + size]
        if len(data) < size:
            return None
        if tag == 1:
            if size < 8:
                return None
            return [int.from_bytes(data[k:k + 8], "little") for k in range(0, size - 7, 8)]
        at += 4 + size
    return None


def data_length(flags, csize, usize, extra):
    """How many bytes after a local header are its entry's data (0: scanned), and whether the
    header has a ZIP64 block."""
    values = zip64_values(extra)
    if csize != FF32:
        return csize, values is not None
    if values is not None:
        named = ["u", "c"] if len(values) >= 2 else (["u"] if usize == FF32 else []) + ["c"]
        if "c" in named and named.index("c") < len(values):
            return values[named.index("c")], True
    return (0 if flags & 8 else FF32), values is not None


def end_lines(disk, start_disk, on_disk, entries, size, offset):
    return [
        b" DiskNumber=%d; StartDiskNumber=%d; EntriesOnDisk=%d; EntriesInDirectory=%d"
        % (disk, start_disk, on_disk, entries),
        b" DirSize=%d; DirOffs=%X..%X" % (s32(size), offset, (offset + size) & 0xFFFFFFFF),
    ]


def listing_lines(data, dump):
    """The lines (without line ends) that zipwalk prints for data in dump or decode mode."""
    s = _Stream(data)
    lines = [b"mode=%d" % (1 if dump else 0)]
    window = 0
    entry = None  # (where its data began, has a ZIP64 block) while a descriptor may close it
    pending = None
    while True:
        if pending is None:
            b = s.byte()
            if b == -1:
                return lines
            window = ((window << 8) | b) & 0xFFFFFFFF
        else:
            window, pending = pending, None
        if window in SIGNATURES and window != SIG_LOCAL:
            closed, entry = entry, None
        if window == SIG_LOCAL:
            vers, flags, method, time, date = (s.field(2) for _ in range(5))
            crc, csize, usize = (s.field(4) for _ in range(3))
            l_name, l_extra = s.field(2), s.field(2)
            name = s.take(l_name)
            extra = s.take(l_extra)
            lines += local_lines(vers, flags, method, time, date, crc, csize, usize, name,
                                 l_extra)
            length, zip64 = data_length(flags, csize, usize, extra)
            entry = (s.pos, zip64)
            s.skip(length)
        elif window == SIG_CENTRAL:
            fixed = [s.field(w) for w in (2, 2, 2, 2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 2, 4, 4)]
            s.take(fixed[9])
            s.take(fixed[10])
            s.take(fixed[11])
        elif window == SIG_END:
            fields = [s.field(w) for w in (2, 2, 2, 2, 4, 4, 2)]
            s.take(fields[6])
            if not dump:
                lines += end_lines(*fields[:6])
        elif window == SIG_ZIP64_END:
            fields = [s.field(w) for w in (8, 2, 2, 4, 4, 8, 8, 8, 8)]
            if not dump:
                lines += zip64_end_lines(*fields[3:])
        elif window == SIG_DESCRIPTOR:
            at = s.pos - 4
            crc_bytes = s.take(4)
            if at == 0 and crc_bytes == b"PK\x03\x04":
                pending = SIG_LOCAL  # the split-archive marker
                continue
            crc = int.from_bytes(crc_bytes, "little")
            a, b = s.field(4), s.field(4)
            form, usize = _descriptor_form(s, closed, at, a, b)
            if form == "next":
                pending, form = usize, 16
                usize = b
            if not dump:
                if form == 24:
                    lines += descriptor_lines(crc, a + (b << 32), usize, sizes64=True)
                else:
                    lines += descriptor_lines(crc, a, b)


def _descriptor_form(s, entry, at, a, b):
    """16 or 24 and the uSize a 24-byte descriptor has; ("next", signature) when the bytes
    after a 16-byte descriptor were the next record's signature, taken already."""
    if entry is None:
        return 16, None
    n = at - entry[0]
    if b != 0 and a + (b << 32) == n:
        return 24, s.field(8)
    if a != n % (1 << 32) or b != 0:
        return 16, None
    if entry[1]:
        return 24, s.field(8)
    following = s.data[s.pos:s.pos + 4]
    if len(following) < 4:
        s.skip(4)
        return 16, None
    if int.from_bytes(following, "big") in SIGNATURES:
        s.skip(4)
        return "next", int.from_bytes(following, "big")
    return 24, s.field(8)
