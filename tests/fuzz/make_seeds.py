#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora from the test fixtures: corpus/walk/ and corpus/decoders/.

    tests/fuzz/make_seeds.py

Walk seeds are a 20-byte header (see walk_fuzz.cpp) and an archive; decoder seeds are a 5-byte
header (see decoders_fuzz.cpp) and the data of one method 94 or 96 entry, made by
tools/make_archive.py from the sample's originals with a small xz dictionary: the fuzzer keeps
the header's dictionary size, and a large one costs every run a large allocation.
"""
import os
import struct
import zlib
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from zipfixture import (Entry, archive, central_header, data_descriptor,  # noqa: E402
                        data_descriptor64, end_of_central_dir, local_header,
                        zip64_end_of_central_dir, zip64_extra, zip64_locator)
from unseekable import Unseekable  # noqa: E402

CHUNKED, DUMP, NEAR_BOUNDARY = 1, 2, 4


def walk_header(flags=0, boundary=0, chunks=b"\0\0\0\0", mp3=b"\0\0\0\0", jpeg=b"\0\0\0\0"):
    return (bytes([flags]) + struct.pack("<HHH", boundary, 0, 0) + chunks + mp3 + jpeg + b"\0")


def entries_of(data):
    """(method, data) of each local header whose sizes stand in it."""
    at = 0
    while (at := data.find(b"PK\x03\x04", at)) >= 0:
        method, csize, l_name, l_extra = struct.unpack_from("<8xH8xI4xHH", data, at)
        start = at + 30 + l_name + l_extra
        yield method, data[start:start + csize]
        at = start + csize


def zip64_streams():
    """Small streams for each ZIP64 rule: the entry length from the ZIP64 block, the two
    descriptor forms and the look-ahead between them, the ZIP64 end record, the split marker."""
    ff = 0xFFFFFFFF
    streamed = local_header(flags=8, csize=ff, usize=ff, name=b"s", extra=zip64_extra(0, 0))
    nxt = local_header(name=b"n", method=94, csize=3) + b"abc"
    directory = central_header(name=b"s") + central_header(name=b"n")
    yield "block", (local_header(csize=ff, usize=ff, name=b"b", method=94,
                                 extra=zip64_extra(1, 6, tag=0x5455) + zip64_extra(6, 6))
                    + b"PK\x03\x04xy" + nxt)
    yield "streamed-24", streamed + b"data" + data_descriptor64(1, 4, 4) + nxt
    yield "no-block-24", (local_header(flags=8, name=b"s") + b"data" + data_descriptor64(1, 4, 4)
                          + nxt)
    yield "no-block-16-then-record", (local_header(flags=8, name=b"s") + data_descriptor(0, 0, 0)
                                      + nxt)
    yield "end-records", (nxt + directory
                          + zip64_end_of_central_dir(entries=2, dir_size=len(directory),
                                                     dir_offset=len(nxt))
                          + zip64_locator(len(nxt) + len(directory))
                          + end_of_central_dir(entries=0xFFFF, dir_size=ff, dir_offset=ff))
    yield "split-marker", b"PK\x07\x08" + nxt + b"PK\x07\x08" + nxt
    # A 24-byte descriptor whose uSize reads as a signature: the bytes at +24 decide.
    yield "usize-like-signature", (local_header(flags=8, name=b"s") + b"data"
                                   + data_descriptor64(1, 4, 0x04034B50) + nxt)
    yield "usize-like-signature-then-directory", (
        local_header(flags=8, name=b"s") + b"data" + data_descriptor64(1, 4, 0x02014B50)
        + directory)


def streamed_streams():
    """Entries of method 94 and 96 whose sizes follow their data: decoded up to the next record
    signature, also across block ends, with ZIP64, without the descriptor's signature, and with
    a signature inside the data."""
    ff = 0xFFFFFFFF
    mp3 = local_header(flags=8, method=94, name=b"m")
    jpeg = local_header(flags=8, method=96, name=b"j")
    nxt = local_header(name=b"n", method=96, csize=3) + b"abc"
    yield "pair", (mp3 + b"mp3 data PK\x05" + data_descriptor(1, 14, 20)
                   + jpeg + b"jpeg" + data_descriptor(2, 4, 9) + nxt)
    yield "zip64", (local_header(flags=8, method=94, csize=ff, usize=ff, name=b"z",
                                 extra=zip64_extra(0, 0))
                    + b"zip64 data" + data_descriptor64(1, 10, 10) + nxt)
    yield "unsigned-descriptor", jpeg + b"data" + struct.pack("<III", 1, 4, 4) + nxt
    yield "record-inside", mp3 + b"ab" + nxt + b"cd" + data_descriptor(1, 4, 4)


def proven_streams(sample):
    """Entries whose decoded bytes match what is stored for them, ahead of the data or in the
    descriptor after it, one whose decoder writes past its stored size, and cut archives."""
    ff = 0xFFFFFFFF
    data = b"bytes as stored"
    crc = zlib.crc32(data)
    nxt = local_header(name=b"n", method=96, csize=3, usize=3, crc=zlib.crc32(b"abc")) + b"abc"
    yield "sized", local_header(method=94, crc=crc, csize=len(data), usize=len(data),
                                name=b"s") + data + nxt
    yield "zip64-original-size", (local_header(method=94, crc=crc, csize=len(data), usize=ff,
                                               name=b"z", extra=zip64_extra(len(data)))
                                  + data + nxt)
    yield "past-the-stored-size", (local_header(method=96, crc=zlib.crc32(data[:4]),
                                                csize=len(data), usize=4, name=b"p")
                                   + data + nxt)
    yield "streamed", (local_header(flags=8, method=94, name=b"m") + data
                       + data_descriptor(crc, len(data), len(data)) + nxt)
    yield "streamed-24", (local_header(flags=8, method=94, name=b"m") + data
                          + data_descriptor64(crc, len(data), len(data)) + nxt)
    yield "cut-in-an-entry", sample[:5000]
    yield "cut-in-the-directory", sample[:10600]


def whole_streams():
    """Where a whole archive ends and a cut one does not: junk after the end record, two joined,
    a cut one after a whole one, nothing at all; and the edges of what is stored for an entry."""
    data = b"bytes as stored"
    crc = zlib.crc32(data)
    one = archive([Entry(b"a.mp3", data, method=94)])[0]
    two = archive([Entry(b"b.jpg", b"j" * 40, method=96, descriptor=True),
                   Entry(b"c.txt", b"text")])[0]
    yield "then-junk", one + b"junk that holds no record"
    yield "two-joined", one + two
    yield "then-a-cut-one", one + two[:len(two) // 2]
    yield "empty", b""
    # A uSize of 0xFFFFFFFF with no ZIP64 block is that size, which the bytes do not have.
    yield "usize-without-block", archive([Entry(b"u.mp3", data, method=94, usize=0xFFFFFFFF)])[0]
    # A descriptor the end of input cut, or whose form it decided, holds nothing stored.
    streamed = local_header(flags=8, method=94, name=b"s") + data
    for cut in (4, 10, 15):
        yield "descriptor-cut-%d" % cut, streamed + data_descriptor(crc, len(data), len(data))[:cut]
    yield "descriptor-form-from-the-end", (
        streamed + data_descriptor64(crc, len(data), len(data))[:16])


def early_end_in_cut_data():
    """A decoder that stops early, after 37 bytes, inside data that the end of input cuts short:
    the scan finds a whole end record in the rest, and the input is still cut."""
    data = bytes(range(37))
    return (local_header(method=94, crc=zlib.crc32(data), csize=1000, usize=len(data), name=b"e")
            + data + b"abc" + end_of_central_dir())


def main():
    walk, decoders = os.path.join(HERE, "corpus", "walk"), os.path.join(HERE, "corpus", "decoders")
    os.makedirs(walk, exist_ok=True)
    os.makedirs(decoders, exist_ok=True)
    sample = open(os.path.join(ROOT, "samples", "sample.zip"), "rb").read()
    made, _, _ = archive([Entry(b"a.mp3", b"m" * 300, method=94),
                          Entry(b"b\tc.txt", b"PK\x03\x04 inside", method=0, descriptor=True),
                          Entry(b"d.jpg", b"j" * 200, method=96, descriptor=True)])
    hidden = archive([Entry(b"a.mp3", b"0123456789" + local_header(name=b"in", csize=2) + b"zz",
                            method=94)])[0]
    seeds = {
        "sample": walk_header() + sample,
        "sample-dump-chunked": walk_header(DUMP | CHUNKED, chunks=b"\x01\x07\x40\x03") + sample,
        "fixtures": walk_header() + made,
        "fixtures-chunked-slow-decoders": walk_header(CHUNKED, chunks=b"\x02\x05\x11\x03",
                                                      mp3=b"\x00\x05\x03\x00",
                                                      jpeg=b"\x80\x09\x02\x90") + made,
        "fixtures-near-boundary": walk_header(NEAR_BOUNDARY, boundary=7) + made,
        "early-end": walk_header(mp3=b"\x10\x00\x00\x81") + hidden,
    }
    seeds.update({"zip64-" + name: walk_header() + data for name, data in zip64_streams()})
    seeds.update({"streamed-" + name: walk_header() + data for name, data in streamed_streams()})
    seeds.update({"proven-" + name: walk_header() + data for name, data in proven_streams(sample)})
    seeds.update({"whole-" + name: walk_header() + data for name, data in whole_streams()})
    # Its decoder takes a byte a call and ends after 37.
    seeds["whole-early-end-in-cut-data"] = (walk_header(mp3=b"\x00\x01\x00\x80")
                                            + early_end_in_cut_data())
    seeds["streamed-chunked"] = (
        walk_header(CHUNKED, chunks=b"\x01\x02\x03\x05", mp3=b"\x00\x02\x01\x00",
                    jpeg=b"\x00\x01\x03\x00")
        + b"".join(data for _, data in streamed_streams()))
    seeds["streamed-near-boundary"] = (
        walk_header(NEAR_BOUNDARY, boundary=47) + b"".join(d for _, d in streamed_streams()))
    seeds["zip64-chunked-near-boundary"] = (
        walk_header(CHUNKED | NEAR_BOUNDARY, boundary=5, chunks=b"\x01\x03\x07\x02")
        + b"".join(data for _, data in zip64_streams()))
    real_world = os.path.join(ROOT, "tests", "walk", "real_world")
    for name in sorted(os.listdir(real_world)):
        if name.endswith(".zip"):
            data = open(os.path.join(real_world, name), "rb").read()
            seeds["real-" + name[:-4]] = walk_header() + data
    for name, data in seeds.items():
        with open(os.path.join(walk, name), "wb") as f:
            f.write(data)
    originals = os.path.join(ROOT, "samples", "originals")
    # xz's plain format, and its threaded one in blocks of 4 KiB, which depmp decodes on workers.
    for kind, xz_options in (("", "-T1"), ("threaded-", "-T0 --block-size=4KiB")):
        with tempfile.TemporaryDirectory() as tmp:
            made_archive = os.path.join(tmp, "seeds.zip")
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_archive.py"),
                            "--xz-options=--lzma2=preset=6,dict=4KiB " + xz_options,
                            made_archive]
                           + [os.path.join(originals, n) for n in sorted(os.listdir(originals))],
                           check=True)
            decoder_seeds = open(made_archive, "rb").read()
        for method, data in entries_of(decoder_seeds):
            library = {94: 0, 96: 1}.get(method)
            if library is None or (kind and library != 0):
                continue
            for chunks in (b"\0\0\0\0", b"\x03\x10\x01\x40"):
                name = "%s%s-%s" % (kind, "xz" if library == 0 else "jxl", chunks.hex())
                with open(os.path.join(decoders, name), "wb") as f:
                    f.write(bytes([library]) + chunks + data)


def extract_seeds():
    """Writes corpus/extract/: a 3-byte header (see extract_fuzz.cpp) and an archive with entries
    of every method that has a decoder, from Python's zipfile where it writes the method, with
    small dictionaries and blocks so that runs stay cheap; streamed ones, cut and joined ones,
    and hostile names, some also extracted into a folder."""
    import io
    import lzma
    import shutil
    import zipfile
    real, near, refuse, fail, seekable = 1, 2, 4, 8, 16
    out = os.path.join(HERE, "corpus", "extract")
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"line %d of a small text\n" % i for i in range(40))
    binary = bytes((i * 7 + i // 5) & 0xFF for i in range(700))

    def written(method, streamed=False, files=(("a.txt", text), ("b.bin", binary))):
        sink = Unseekable() if streamed else io.BytesIO()
        with zipfile.ZipFile(sink, "w", method, compresslevel=1) as z:
            for name, data in files:  # a fixed time, so that the seeds are made alike
                z.writestr(zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10)), data, method, 1)
        data = bytearray(sink.data if streamed else sink.getvalue())
        # zipfile's LZMA names an 8 MiB dictionary, which each run would allocate; the entries
        # are far smaller, so 4 KiB decodes them alike.
        at = 0
        while (at := data.find(b"PK\x03\x04", at)) >= 0:
            entry_method, l_name, l_extra = struct.unpack_from("<8xH16xHH", data, at)
            if entry_method == 14:
                struct.pack_into("<I", data, at + 30 + l_name + l_extra + 5, 4096)
            at += 4
        return bytes(data)

    def lzma_data(data):
        # ZIP's LZMA header: version, properties' size, lc/lp/pb and a 4 KiB dictionary.
        raw = lzma.compress(data, format=lzma.FORMAT_RAW,
                            filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 4096}])
        return struct.pack("<BBHBI", 9, 20, 5, 0x5D, 4096) + raw

    def xz_data(data):
        return lzma.compress(data, format=lzma.FORMAT_XZ,
                             filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 4096}])

    def entry(name, plain, method, data, descriptor=False):
        return Entry(name, data, method=method, descriptor=descriptor, usize=len(plain),
                     crc=zlib.crc32(plain))

    def built(entries, lzma_marker=True):
        data = archive(entries)[0]
        if lzma_marker:  # the end marker's flag bit 1 on every LZMA local header
            data = bytearray(data)
            at = 0
            while (at := data.find(b"PK\x03\x04", at)) >= 0:
                if struct.unpack_from("<H", data, at + 8)[0] == 14:
                    data[at + 6] |= 2
                at += 4
            data = bytes(data)
        return data

    def header(flags=0, boundary=0):
        return struct.pack("<BH", flags, boundary)

    seeds = {}
    for label, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED),
                          ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
        seeds["zipfile-" + label] = written(method)
        seeds["zipfile-streamed-" + label] = written(method, streamed=True)
    seeds["lzma-marker"] = built([entry(b"l.txt", text, 14, lzma_data(text))])
    seeds["lzma-streamed"] = built([entry(b"l.txt", text, 14, lzma_data(text), True)])
    seeds["lzma-sized"] = built([entry(b"l.txt", text, 14, lzma_data(text))], lzma_marker=False)
    seeds["xz"] = built([entry(b"x.txt", text, 95, xz_data(text)),
                         entry(b"x.bin", binary, 95, xz_data(binary), True)])
    if shutil.which("zstd"):
        def zstd_data(data):
            return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE,
                                  check=True).stdout
        seeds["zstd"] = built([entry(b"z.txt", text, 93, zstd_data(text)),
                               entry(b"z.bin", binary, 93, zstd_data(binary), True)])
        seeds["zstd-two-frames"] = built([entry(b"z.txt", text + binary, 93,
                                                zstd_data(text) + zstd_data(binary), True)])
    seeds["libraries"] = built([entry(b"a.mp3", text, 94, text),
                                entry(b"b.jpg", binary, 96, binary, True)])
    every = built([entry(b"s.txt", text, 0, text, True),
                   entry(b"d.txt", text, 8, zlib.compress(text, 1)[2:-4]),
                   entry(b"l.bin", binary, 14, lzma_data(binary), True),
                   entry(b"x.bin", binary, 95, xz_data(binary)),
                   entry(b"m.mp3", binary, 94, binary)])
    seeds["every-method"] = every
    seeds["cut"] = every[:len(every) * 2 // 5]
    seeds["two-joined"] = seeds["zipfile-deflated"] + seeds["lzma-marker"]
    seeds["stored-wrong-crc"] = built([Entry(b"w.txt", text, crc=1)])
    seeds["deflate-overruns"] = built([Entry(b"o.txt", zlib.compress(text, 1)[2:-4], method=8,
                                             usize=10, crc=zlib.crc32(text[:10]))])
    # Lengths that lie, for the rescue: a name over the next header, a size past the end, and a
    # header in junk in front whose name and extra field run over the archive.
    def lied(data, field, form, value):
        data = bytearray(data)
        struct.pack_into(form, data, field, value)
        return bytes(data)
    seeds["lied-name-length"] = lied(seeds["zipfile-deflated"], 26, "<H", 300)
    seeds["lied-size"] = lied(seeds["zipfile-stored"], 18, "<I", 3102670848)
    seeds["junk-header"] = (b"junk" + local_header(method=8, crc=1, csize=130000000, usize=1,
                                                   l_name=900, l_extra=700)
                            + seeds["zipfile-deflated"])
    seeds["encrypted-and-unsupported"] = (
        local_header(flags=1, method=8, csize=4, usize=4, name=b"e") + b"abcd"
        + local_header(method=98, csize=4, usize=4, name=b"u") + b"abcd" + end_of_central_dir())
    # The two views of an archive apart, for the holding against the directory: a local
    # signature destroyed, a local header that says stored where the directory says deflate, a
    # copy before the archive that no directory names, a directory zeroed, and entries made on
    # Unix whose directory gives their mode and a link.
    def destroyed(data, nth):
        at = -1
        for _ in range(nth + 1):
            at = data.find(b"PK\x03\x04", at + 1)
        return data[:at] + b"XXXX" + data[at + 4:]
    deflated_archive = seeds["zipfile-deflated"]
    seeds["directory-signature-destroyed"] = destroyed(deflated_archive, 1)
    seeds["directory-zombie"] = lied(deflated_archive, 8, "<H", 0)
    second = deflated_archive.find(b"PK\x03\x04", 4)
    seeds["directory-copy-before"] = deflated_archive[:second] + deflated_archive
    directory_at = deflated_archive.find(b"PK\x01\x02")
    end_at = deflated_archive.rfind(b"PK\x05\x06")
    seeds["directory-zeroed"] = (deflated_archive[:directory_at] +
                                 bytes(end_at - directory_at) + deflated_archive[end_at:])
    sink = io.BytesIO()
    with zipfile.ZipFile(sink, "w") as z:
        for name, mode, data in (("run.sh", 0o100755, b"#!/bin/sh\n"), ("a.txt", 0o100600, text),
                                 ("link", 0o120777, b"a.txt"), ("out", 0o120777, b"../x")):
            info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
            info.create_system, info.external_attr = 3, mode << 16
            z.writestr(info, data)
    seeds["directory-unix"] = sink.getvalue()
    names = [b"../../escape.txt", b"a/../../b.txt", b"./c.txt", b"/etc/absolute.txt",
             b"C:\\drive.txt", b"\\\\server\\share\\unc.txt", b"dup.txt", b"dup.txt", b"dup.txt",
             b"dir/", b"dir/inner.txt", b"f", b"f/", b"f/g", b"con.txt", b"a\nb\x01.txt",
             b"bad\xff\xfeutf8.txt", b"", b"x" * 300 + b".txt"]
    seeds["names"] = built([Entry(n, b"body of " + n) for n in names])
    choices = {"": 0, "real-": real, "near-boundary-": near}
    for prefix, flags in choices.items():
        for name in sorted(seeds):
            if flags == 0 or name in ("names", "every-method", "zipfile-streamed-deflated"):
                with open(os.path.join(out, prefix + name), "wb") as f:
                    f.write(header(flags, 4000 if flags == near else 0) + seeds[name])
    for name in sorted(seeds):
        if name.startswith("directory-") or name in ("lied-name-length", "two-joined"):
            for prefix, flags in (("file-", seekable), ("real-file-", real | seekable)):
                with open(os.path.join(out, prefix + name), "wb") as f:
                    f.write(header(flags) + seeds[name])
    for prefix, flags in (("refusing-", refuse), ("failing-", fail)):
        with open(os.path.join(out, prefix + "libraries"), "wb") as f:
            f.write(header(flags) + seeds["libraries"])


def deflate64_seeds():
    """Writes corpus/deflate64/: an 8-byte header (see deflate64_fuzz.cpp) and data, zlib's
    streams of each block type whole and in small windows, and plain text zlib compresses."""
    out = os.path.join(HERE, "corpus", "deflate64")
    os.makedirs(out, exist_ok=True)
    text = b"".join(b"line %d of a text, and its words again %d\n" % (i, i % 7) for i in range(300))
    binary = bytes((i * 7 + i // 5) & 0xFF for i in range(3000))

    def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        return c.compress(data) + c.flush()

    streams = {"stored": raw(binary, 0), "fixed": raw(text, 6, zlib.Z_FIXED),
               "dynamic": raw(text, 9), "binary": raw(binary, 6)}
    for name, stream in streams.items():
        for windows, sizes in (("whole", b"\0\0\0\0"), ("small", b"\x01\x03\x02\x05")):
            with open(os.path.join(out, "%s-%s" % (name, windows)), "wb") as f:
                f.write(b"\0\0" + sizes + b"\0\0" + stream)
    with open(os.path.join(out, "compressed-text"), "wb") as f:
        f.write(b"\x01\x06\x00\x00\x07\x00\x00\x00" + text)
    with open(os.path.join(out, "compressed-text-flipped"), "wb") as f:
        f.write(b"\x03\x06\x00\x00\x07\x00\x2a\x01" + text)


if __name__ == "__main__":
    main()
    extract_seeds()
    deflate64_seeds()
