"""An independent model of zipwalk's listing, for checking the program against.

It scans a byte string the way the tool is meant to: five signatures at any offset, records
read field by field with the end of input as -1 (a cut-short field has every higher bit set),
entry data skipped by its length (cSize, or the ZIP64 block's size). Decoders are modelled as
copying ones that never end early: they take what a skip would, and a streamed entry's data up
to the first record signature, which the scan would pass over; so the listing is the same
whether the decoder libraries copy or refuse. It also tells the exit status: whether the input
ended inside a record or a sized entry's data, and whether what copying decoders write matches
the CRC-32 and size stored for each entry. The input is whole only when its last record is an
end of central directory record read whole and every sized entry's data arrived.
"""
import struct
import zlib

SIG_LOCAL = 0x504B0304
SIG_CENTRAL = 0x504B0102
SIG_END = 0x504B0506
SIG_ZIP64_END = 0x504B0606
SIG_DESCRIPTOR = 0x504B0708
SIGNATURES = (SIG_LOCAL, SIG_CENTRAL, SIG_END, SIG_ZIP64_END, SIG_DESCRIPTOR)
FF32 = 0xFFFFFFFF


class _Stream:
    """The input; cut is set once a field, a run of bytes or a skip meets its end."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.cut = False

    def byte(self):
        if self.pos < len(self.data):
            self.pos += 1
            return self.data[self.pos - 1]
        return -1

    def field(self, width):
        value = 0
        for k in range(width):
            b = self.byte()
            self.cut |= b == -1
            value |= (b & 0xFFFFFFFF) << (8 * k)
        return value & ((1 << (8 * width)) - 1)

    def take(self, n):
        got = self.data[self.pos:self.pos + n]
        self.pos += len(got)
        self.cut |= len(got) < n
        return got + b"\xFF" * (n - len(got))

    def skip(self, n):
        self.cut |= self.pos + n > len(self.data)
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


def zip64_values(extra, csize, usize):
    """The 8-byte values of the header's ZIP64 block (tag 1), or None when there is none. The
    blocks are walked until one runs past the field; a block under 8 bytes holds no value. Of
    the others, the first that holds a value for each header field of 0xFFFFFFFF is taken, else
    the first."""
    blocks = []
    at = 0
    while len(extra) - at >= 4:
        tag, size = struct.unpack_from("<HH", extra, at)
        data = extra[at + 4:at + 4 + size]
        if len(data) < size:
            break
        if tag == 1 and size >= 8:
            blocks.append([int.from_bytes(data[k:k + 8], "little") for k in range(0, size - 7, 8)])
        at += 4 + size
    needed = (usize == FF32) + (csize == FF32)
    for values in blocks:
        if len(values) >= needed:
            return values
    return blocks[0] if blocks else None


def data_length(flags, csize, usize, extra):
    """How many bytes after a local header are its entry's data (0: scanned), and whether the
    header has a ZIP64 block."""
    values = zip64_values(extra, csize, usize)
    if csize != FF32:
        return csize, values is not None
    if values is not None:
        named = ["u", "c"] if len(values) >= 2 else (["u"] if usize == FF32 else []) + ["c"]
        if "c" in named and named.index("c") < len(values):
            return values[named.index("c")], True
    return (0 if flags & 8 else FF32), values is not None


def stored_before_data(flags, crc, csize, usize, extra):
    """(CRC-32, size or None) stored for an entry's uncompressed bytes ahead of its data, or
    None when they follow it (flag bit 3)."""
    if flags & 8:
        return None
    if usize != FF32:
        return crc, usize
    values = zip64_values(extra, csize, usize)
    return crc, (values[0] if values else FF32)


def end_lines(disk, start_disk, on_disk, entries, size, offset):
    return [
        b" DiskNumber=%d; StartDiskNumber=%d; EntriesOnDisk=%d; EntriesInDirectory=%d"
        % (disk, start_disk, on_disk, entries),
        b" DirSize=%d; DirOffs=%X..%X" % (s32(size), offset, (offset + size) & 0xFFFFFFFF),
    ]


def listing_lines(data, dump):
    """The lines (without line ends) that zipwalk prints for data in dump or decode mode."""
    return walk_model(data, dump).lines


class ModelRun:
    """What a walk of the model gives: the listing lines, the entries of method 94 or 96 offered
    a decoder, what copying decoders write, whether the input ended inside a record or a sized
    entry's data, and whether what they write differs from what is stored for an entry."""

    def __init__(self):
        self.lines, self.decoded, self.output = [], 0, bytearray()
        self.cut = self.mismatch = False

    def status(self, refusing=False):
        """zipwalk's exit status with refusing or copying decoders."""
        if self.decoded and refusing or self.mismatch:
            return 7
        return 8 if self.cut else 0


def walk_model(data, dump):
    """The ModelRun of data in dump or decode mode."""
    s = _Stream(data)
    run = ModelRun()
    lines, output = run.lines, run.output
    lines.append(b"mode=%d" % (1 if dump else 0))
    window = 0
    entry = None  # (where its data began, has a ZIP64 block) while a descriptor may close it
    awaited = None  # (CRC-32, count) of a decoded entry whose descriptor holds what they must be
    closed = False  # the latest record is an end of central directory record read whole
    data_due = 0  # where the data of the entries given a length must reach
    while True:
        b = s.byte()
        if b == -1:
            run.cut = s.cut or not closed or len(data) < data_due
            run.output = bytes(output)
            return run
        window = ((window << 8) | b) & 0xFFFFFFFF
        if window in SIGNATURES and window != SIG_LOCAL:
            closed_entry, entry = entry, None
        if window in SIGNATURES and not (window == SIG_DESCRIPTOR and s.pos == 4
                                         and data[4:8] == b"PK\x03\x04"):
            awaiting, awaited = awaited, None
            closed = False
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
            data_due = max(data_due, s.pos + length)
            if not dump and method in (94, 96):
                run.decoded += 1
                streamed = flags & 8 and length == 0
                end = next_record_at(data, s.pos) if streamed else s.pos + length
                written = data[s.pos:end]
                stored = stored_before_data(flags, crc, csize, usize, extra)
                if stored is None:
                    awaited = (zlib.crc32(written), len(written))
                else:
                    stored_crc, stored_size = stored
                    if stored_size is not None:
                        # Past a stored size nothing is kept, and writing there is a failure.
                        run.mismatch |= len(written) > stored_size
                        written = written[:stored_size]
                    run.mismatch |= stored_crc != zlib.crc32(written) or \
                        stored_size not in (None, len(written))
                output += written
            s.skip(length)
        elif window == SIG_CENTRAL:
            fixed = [s.field(w) for w in (2, 2, 2, 2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 2, 4, 4)]
            s.take(fixed[9])
            s.take(fixed[10])
            s.take(fixed[11])
        elif window == SIG_END:
            fields = [s.field(w) for w in (2, 2, 2, 2, 4, 4, 2)]
            s.take(fields[6])
            closed = not s.cut
            if not dump:
                lines += end_lines(*fields[:6])
        elif window == SIG_ZIP64_END:
            fields = [s.field(w) for w in (8, 2, 2, 4, 4, 8, 8, 8, 8)]
            if not dump:
                lines += zip64_end_lines(*fields[3:])
        elif window == SIG_DESCRIPTOR:
            at = s.pos - 4
            if at == 0 and data[4:8] == b"PK\x03\x04":
                continue  # the split-archive marker; the scan finds the header next
            crc, a, b = s.field(4), s.field(4), s.field(4)
            after_b = data[s.pos:s.pos + 12]
            form = _descriptor_form(after_b, closed_entry, at, a, b)
            # Given its short form by the end of input, or cut by it: it holds nothing stored.
            form_from_end = _facts_form(closed_entry, at, a, b) is None and \
                len(after_b) < 12 and form == 16
            usize = s.field(8) if form == 24 else b
            if not dump:
                if form == 24:
                    lines += descriptor_lines(crc, a + (b << 32), usize, sizes64=True)
                else:
                    lines += descriptor_lines(crc, a, b)
            if awaiting and not s.cut and not form_from_end:
                count = awaiting[1] if form == 24 else awaiting[1] & FF32
                run.mismatch |= (awaiting[0], count) != (crc, usize)


def is_signature(four):
    return len(four) == 4 and int.from_bytes(four, "big") in SIGNATURES


def next_record_at(data, start):
    """Where the first record signature at or after start begins, or the end of data."""
    for at in range(start, len(data) - 3):
        if is_signature(data[at:at + 4]):
            return at
    return len(data)


def _facts_form(entry, at, a, b):
    """16 or 24 from the entry a descriptor closes and its A and B, or None when the bytes after
    B must decide."""
    if entry is None:
        return 16
    n = at - entry[0]
    if b != 0 and a + (b << 32) == n:
        return 24
    if a != n % (1 << 32) or b != 0:
        return 16
    if entry[1]:
        return 24
    return None


def _descriptor_form(after_b, entry, at, a, b):
    """16 or 24, from the entry it closes and the up to 12 bytes after B."""
    form = _facts_form(entry, at, a, b)
    if form is not None:
        return form
    if len(after_b) < 4:
        return 16
    if not is_signature(after_b[:4]):
        return 24
    return 24 if is_signature(after_b[8:12]) else 16
