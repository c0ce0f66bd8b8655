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
                "skipped", "findings", "named_not_found", "found_by_directory", "shift", "status"]
# The rescue's counts, after "skipped", each only where it is not 0.
RESCUE_KEYS = ["rescued", "bytes_not_searched"]
FINDING_KINDS = ("named_not_found", "not_named", "differs", "overlaps", "directory_count",
                 "other_disk", "second_end_record", "link_refused")
NOT_FOUND = b"named by the central directory, not found"
ENTRY_KEYS = ("name_text", "name_source", "path", "written", "verdict")
ERROR_LINE = re.compile(rb"zipwalk: (.*) at offset (\d+): (.+)", re.DOTALL)
UNMATCHED_LINE = re.compile(rb"zipwalk: (.*): no entry matches", re.DOTALL)
TIMESTAMP_EXTRA_TAG = 0x5455


class Extraction:
    """What one run gave: its status, the manifest's records and summary, and the lines on
    standard error."""

    def __init__(self, status, records, summary, errors, findings=(), exchanges=()):
        self.status, self.records, self.summary, self.errors = status, records, summary, errors
        self.entries = [r for r in records if r["record"] == "local_header"]
        self.findings, self.exchanges = list(findings), list(exchanges)

    def kinds(self):
        """The findings' kinds, in order."""
        return [f["kind"] for f in self.findings]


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
    summary, lines = objects[-1], objects[:-1]
    rescue_keys = [k for k in RESCUE_KEYS if k in summary]
    skipped_at = SUMMARY_KEYS.index("skipped") + 1
    test.assertEqual(list(summary),
                     SUMMARY_KEYS[:skipped_at] + rescue_keys + SUMMARY_KEYS[skipped_at:])
    test.assertNotIn(0, [summary[k] for k in rescue_keys])
    test.assertEqual(summary["status"], status)
    findings = [r for r in lines if r["record"] == "finding"]
    exchanges = [r for r in lines if r["record"] == "exchange"]
    records = [r for r in lines if r["record"] not in ("finding", "exchange")]
    for f in findings:
        test.assertEqual(list(f)[:3], ["record", "kind", "offset"])
        test.assertIn(f["kind"], FINDING_KINDS)
    # The entries a second look read stand after the end record that named them.
    offsets = [r["offset"] for r in records if r.get("found_by") != "directory"]
    test.assertEqual(offsets, sorted(set(offsets)), "records in stream order")
    for r in records:
        test.assertEqual(list(r)[:2], ["offset", "record"])
        test.assertIn(r["record"], RECORD_KINDS)
    result = Extraction(status, records, summary, err.split(NEWLINE)[:-1] if err else [],
                        findings, exchanges)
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
    rescued = [e for e in result.entries if e.get("found_by") == "rescue"]
    for e in rescued:
        test.assertIn(e["rescued_from"], not_proven, e)
        test.assertLess(e["rescued_from"], e["offset"], e)
    test.assertEqual(summary.get("rescued", 0), len(rescued))
    not_found = [f for f in findings if f["kind"] == "named_not_found" and "found_by" not in f]
    test.assertEqual(summary["named_not_found"], len(not_found))
    test.assertEqual(summary["findings"], len(findings))
    second = [e for e in result.entries if e.get("found_by") == "directory"]
    test.assertEqual(summary["found_by_directory"], len(second))
    test.assertEqual(len(rescued) + len(second), len([e for e in result.entries if "found_by" in e]))
    # A failed entry that the directory's header then got out whole counts as out.
    made_good = {e["offset"] for e in second if e["verdict"] in ("ok", "unchecked")}
    still_failed = [e for e in failed if e["offset"] not in made_good]
    contradicts = [f for f in findings if f["kind"] != "link_refused"]
    # No error of the system (4, 6) in these tests: an entry that did not come out whole, cut
    # ones included, one named and not found, bytes not searched again, or a pattern that chose
    # nothing, wins, then a cut input or a directory whose counts miss, then an archive that
    # contradicts itself.
    test.assertEqual(status, 7 if still_failed or not_found or unmatched or
                     "bytes_not_searched" in summary else
                     8 if not summary["whole"] else 9 if contradicts else 0)
    reported = result.errors[len(result.errors) - len(unmatched):]
    test.assertEqual([UNMATCHED_LINE.fullmatch(line) and UNMATCHED_LINE.fullmatch(line).group(1)
                      for line in reported], list(unmatched), result.errors)
    result.errors = result.errors[:len(result.errors) - len(unmatched)]
    result.not_found_lines = [line for line in result.errors if line.endswith(NOT_FOUND)]
    test.assertEqual(len(result.not_found_lines), len(not_found), result.errors)
    result.errors = [line for line in result.errors if not line.endswith(NOT_FOUND)]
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
    # An exchange after a directory was read swapped two files: each entry's bytes are where
    # the last exchange of its path put them.
    moved = {}
    for x in result.exchanges:
        a, b = moved.get(x["other_path"], x["other_path"]), moved.get(x["path"], x["path"])
        moved[x["path"]], moved[x["other_path"]] = a, b
    where = {v: k for k, v in moved.items()}
    for e in result.entries:
        path = e["path"]
        if path is None:
            continue
        path = where.get(path, path)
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

