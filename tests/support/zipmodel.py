"""An independent model of zipwalk's listing, for checking the program against.

It scans a byte string the way the tool is meant to: four signatures at any offset, records
read field by field with the end of input as -1 (a cut-short field has every higher bit set),
entry data skipped by cSize. Decoding is not modelled: entries are taken as skipped, which is
what happens when the decoder libraries refuse to start.
"""

SIG_LOCAL = 0x504B0304
SIG_CENTRAL = 0x504B0102
SIG_END = 0x504B0506
SIG_DESCRIPTOR = 0x504B0708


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


def descriptor_lines(crc, csize, usize):
    return [b" crc32=%08X; cSize=%d; uSize=%d; " % (crc, s32(csize), s32(usize))]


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
    while True:
        b = s.byte()
        if b == -1:
            return lines
        window = ((window << 8) | b) & 0xFFFFFFFF
        if window == SIG_LOCAL:
            vers, flags, method, time, date = (s.field(2) for _ in range(5))
            crc, csize, usize = (s.field(4) for _ in range(3))
            l_name, l_extra = s.field(2), s.field(2)
            name = s.take(l_name)
            s.take(l_extra)
            lines += local_lines(vers, flags, method, time, date, crc, csize, usize, name,
                                 l_extra)
            s.skip(csize)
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
        elif window == SIG_DESCRIPTOR:
            crc, csize, usize = (s.field(4) for _ in range(3))
            if not dump:
                lines += descriptor_lines(crc, csize, usize)
