"""Runs extract mode for the end-to-end tests and reads back what it gave: the manifest, every
line parsed as JSON and held against the format and against its own summary; the lines on
standard error; the files and folders it wrote, held against the manifest. With a builder of
stored entries under names that no archiver writes."""
import hashlib
import json
import os
import re
import struct
import time
import zlib

from harness import NEWLINE, ON_WINDOWS, run
from zipfixture import central_header, end_of_central_dir, local_header

NULL_DEVICE = "NUL" if ON_WINDOWS else os.devnull

RECORD_KINDS = ("local_header", "central_header", "end_of_central_dir",
                "zip64_end_of_central_dir", "data_descriptor")
VERDICTS = ("ok", "wrong", "unchecked", "not_extracted", "cut", "skipped")
SUMMARY_KEYS = ["summary", "input_end", "whole", "entries", "extracted", "failed", "unchecked",
                "skipped", "status"]
# The rescue's counts, before the status, each only where it is not 0.
RESCUE_KEYS = ["rescued", "bytes_not_searched"]
ENTRY_KEYS = ("name_text", "name_source", "path", "written", "verdict")
ERROR_LINE = re.compile(rb"zipwalk: (.*) at offset (\d+): (.+)", re.DOTALL)
UNMATCHED_LINE = re.compile(rb"zipwalk: (.*): no entry matches", re.DOTALL)
TIMESTAMP_EXTRA_TAG = 0x5455


class Extraction:
    """What one run gave: its status, the manifest's records and summary, and the lines on
    standard error."""

    def __init__(self, status, records, summary, errors):
        self.status, self.records, self.summary, self.errors = status, records, summary, errors
        self.entries = [r for r in records if r["record"] == "local_header"]


def extract(test, source, folder, *choosing, unmatched=(), **how):
    """Runs `zipwalk e source folder choosing...` (how: run()'s stdin, input or cwd) and returns
    what it gave, once its output has passed check_output."""
    status, out, err = run("e", source, folder, *choosing, **how)
    return check_output(test, status, out, err, unmatched)


def check_output(test, status, out, err, unmatched=()):
    """Parses the run's output into an Extraction, failing the test where a line is not JSON or
    the manifest, its summary, the status and standard error do not agree; unmatched: the
    patterns (bytes) that standard error should name, last, as matching no entry."""
    test.assertTrue(out.endswith(NEWLINE), "status %d, out %r, err %r" % (status, out[-200:],
                                                                          err[:200]))
    objects = []
    for line in out.split(NEWLINE)[:-1]:
        try:
            objects.append(json.loads(line))
        except ValueError as e:
            test.fail("a manifest line that is not JSON (%s): %r" % (e, line[:300]))
    summary, records = objects[-1], objects[:-1]
    rescue_keys = [k for k in RESCUE_KEYS if k in summary]
    test.assertEqual(list(summary), SUMMARY_KEYS[:-1] + rescue_keys + SUMMARY_KEYS[-1:])
    test.assertNotIn(0, [summary[k] for k in rescue_keys])
    test.assertEqual(summary["status"], status)
    offsets = [r["offset"] for r in records]
    test.assertEqual(offsets, sorted(set(offsets)), "records in stream order")
    for r in records:
        test.assertEqual(list(r)[:2], ["offset", "record"])
        test.assertIn(r["record"], RECORD_KINDS)
    result = Extraction(status, records, summary, err.split(NEWLINE)[:-1] if err else [])
    for e in result.entries:
        test.assertTrue(set(ENTRY_KEYS) <= set(e), e)
        test.assertIn(e["verdict"], VERDICTS)
        if e["verdict"] == "wrong" and e.get("why") != "wrong password":
            test.assertIn("differs", e)
    verdicts = [e["verdict"] for e in result.entries]
    failed = [e for e in result.entries if e["verdict"] not in ("ok", "unchecked", "skipped")]
    test.assertEqual((summary["entries"], summary["extracted"], summary["failed"],
                      summary["unchecked"], summary["skipped"]),
                     (len(verdicts), verdicts.count("ok"), len(failed),
                      verdicts.count("unchecked"), verdicts.count("skipped")))
    for e in result.entries:
        if e["verdict"] == "skipped":
            test.assertEqual((e["path"], e["written"], "why" in e), (None, 0, False), e)
    # An entry found by the rescue was found in the bytes of an earlier one that did not check
    # out; bytes not searched again fail the run.
    not_proven = {e["offset"] for e in result.entries if e["verdict"] not in ("ok", "skipped")}
    rescued = [e for e in result.entries if "found_by" in e]
    for e in rescued:
        test.assertEqual(e["found_by"], "rescue", e)
        test.assertIn(e["rescued_from"], not_proven, e)
        test.assertLess(e["rescued_from"], e["offset"], e)
    test.assertEqual(summary.get("rescued", 0), len(rescued))
    if summary.get("bytes_not_searched"):
        test.assertEqual(status, 7)
    # No error of the system (4, 6) in these tests: an entry that did not come out whole, cut
    # ones included, or a pattern that chose nothing, wins, then a cut input.
    test.assertEqual(status, 7 if failed or unmatched or "bytes_not_searched" in summary
                     else 0 if summary["whole"] else 8)
    reported = result.errors[len(result.errors) - len(unmatched):]
    test.assertEqual([UNMATCHED_LINE.fullmatch(line) and UNMATCHED_LINE.fullmatch(line).group(1)
                      for line in reported], list(unmatched), result.errors)
    result.errors = result.errors[:len(result.errors) - len(unmatched)]
    test.assertEqual(len(result.errors), len(failed), result.errors)
    for line, e in zip(result.errors, failed):
        match = ERROR_LINE.fullmatch(line)
        test.assertTrue(match, line)
        test.assertEqual(int(match.group(2)), e["offset"], line)
        if e["name_text"] is not None and "\ufffd" not in e["name_text"]:
            test.assertEqual(match.group(1), reported_name(e), line)
        test.assertEqual(match.group(3), e["why"].encode(), line)
    return result


def reported_name(e):
    """How standard error names an entry: its text with control characters and '\\' escaped, or
    "an entry" where it has none, or the end of the input made it up (null)."""
    if not e["name_text"]:
        return b"an entry"
    return b"".join(b"".join(b"\\x%02X" % c for c in ch.encode()) if is_control(ch)
                    else ch.encode() for ch in e["name_text"])


def is_control(ch):
    """C0 and C1 controls, DEL, and the backslash that would begin an escape."""
    return ord(ch) < 0x20 or 0x7F <= ord(ch) <= 0x9F or ch == "\\"


def tree(folder):
    """Everything under folder: relative path ('/' between components) -> the file's bytes, or
    None for a folder."""
    found = {}
    for parent, folders, files in os.walk(folder):
        relative = os.path.relpath(parent, folder).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        for name in folders:
            found[prefix + name] = None
        for name in files:
            with open(os.path.join(parent, name), "rb") as f:
                found[prefix + name] = f.read()
    return found


def fingerprints(files):
    """A tree with each file's bytes as their size and hash: short to compare, and to show when
    two differ."""
    return {path: None if content is None else
            "%d bytes, %s" % (len(content), hashlib.sha256(content).hexdigest()[:16])
            for path, content in files.items()}


def check_files(test, folder, result):
    """The folder holds exactly what the manifest says was written: each path as a file of its
    written bytes with the entry's time, or as a folder, and nothing else but their parents.
    Returns the tree."""
    found = tree(folder)
    expected_folders = set()
    for e in result.entries:
        path = e["path"]
        if path is None:
            continue
        test.assertIn(path, found, "manifest path not written")
        parts = path.split("/")
        expected_folders.update("/".join(parts[:i]) for i in range(1, len(parts)))
        if found[path] is None:
            expected_folders.add(path)
            continue
        test.assertEqual(len(found[path]), e["written"], path)
        if e["verdict"] in ("ok", "unchecked"):
            mtime = int(os.stat(os.path.join(folder, path)).st_mtime)
            test.assertEqual(mtime, entry_time(e), path)
    written = {e["path"] for e in result.entries if e["path"] is not None}
    test.assertEqual(set(found) - written - expected_folders, set(), "files nobody asked for")
    return found


def entry_time(e):
    """The time the entry's file should get: the extended timestamp's modification time, else
    the MS-DOS date and time as local time."""
    extra = bytes.fromhex(e["extra"]["hex"])
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if at + 4 + size > len(extra):
            break
        if tag == TIMESTAMP_EXTRA_TAG and size >= 5 and extra[at + 4] & 1:
            return struct.unpack_from("<i", extra, at + 5)[0]
        at += 4 + size
    t, d = e["FileTime"], e["FileDate"]
    return int(time.mktime(((d >> 9) + 1980, (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63,
                            (t & 31) * 2, 0, 0, -1)))


def stored_archive(entries):
    """A whole archive of stored entries, each (name bytes, content[, flags[, extra]]), with the
    local headers' fields filled in and a central directory."""
    out, central = bytearray(), bytearray()
    for entry in entries:
        name, content, flags, extra = entry + (0, b"")[len(entry) - 2:]
        fields = dict(flags=flags, time=0x6B2A, date=0x4E46, crc=zlib.crc32(content),
                      csize=len(content), usize=len(content), name=name, extra=extra)
        central += central_header(offset=len(out), **fields)
        out += local_header(**fields) + content
    n = len(entries)
    return bytes(out + central + end_of_central_dir(
        entries_on_disk=n, entries=n, dir_size=len(central), dir_offset=len(out)))

