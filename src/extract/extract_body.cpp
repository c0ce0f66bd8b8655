// The body of extract mode: the observer of decode mode's walk that names each entry's file,
// asks the driver for it, and writes the manifest's line of every record once what became of
// it is known. Runs inside the coroutine.
#include "extract/extract.h"
#include "extract/manifest.h"
#include "walk/walk.h"
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

ExtractShared extract_shared;

namespace {

constexpr uint16_t TIMESTAMP_EXTRA_TAG = 0x5455;

char line_bytes[MANIFEST_LINE_MAX];
JsonLine line = {line_bytes, 0, sizeof line_bytes, false};
uint8_t name_text[NAME_TEXT_MAX];
size_t name_length;

// The entry whose line is open: its header has been written into line, what became of it not
// yet. A streamed one waits for the next record, which may be the descriptor that closes it.
struct OpenLine {
    bool open;
    bool awaiting; // decoded; its CRC-32 and count wait for a descriptor
    uint64_t offset;
    EntryOutcome outcome;
};
OpenLine entry;

void write_line() {
    std::fwrite(line.data, 1, line.length, stdout);
    json_clear(&line);
}

// One line on standard error for an entry not extracted whole: its name, offset and why. The
// name's control characters are escaped, so that none reaches a terminal.
void report(const char *why) {
    std::fputs(name_length ? "zipwalk: " : "zipwalk: an entry", stderr);
    for (size_t i = 0; i < name_length; i++) {
        const uint8_t c = name_text[i];
        if (c < 0x20 || c == 0x7F || c == '\\')
            std::fprintf(stderr, "\\x%02X", c);
        else
            std::fputc(c, stderr);
    }
    std::fprintf(stderr, " at offset %" PRIu64 ": %s\n", entry.offset, why);
}

void close_entry_line() {
    EntryOutcome &o = entry.outcome;
    manifest_outcome(&line, &o);
    manifest_end_record(&line);
    write_line();
    entry.open = false;
    switch (o.verdict) {
    case Verdict::Ok:
        extract_shared.extracted++;
        return;
    case Verdict::Unchecked:
        extract_shared.unchecked++;
        return;
    case Verdict::Wrong:
    case Verdict::NotExtracted:
        extract_shared.failed++;
        char why[96];
        if (o.verdict == Verdict::Wrong && !o.why) {
            std::snprintf(why, sizeof why, "%s%s%s", o.crc32_differs ? "CRC-32 differs" : "",
                          o.crc32_differs && o.size_differs ? ", " : "",
                          o.size_differs ? "size differs" : "");
            report(why);
        } else {
            report(o.why ? o.why : "not extracted");
        }
        return;
    }
}

// The verdict of decoded bytes against what was stored.
void settle(const StoredBytes *stored) {
    EntryOutcome &o = entry.outcome;
    entry.awaiting = false;
    if (!stored->known) {
        o.verdict = Verdict::Unchecked;
        return;
    }
    o.stored_crc32 = stored->crc32;
    o.stored_size = stored->size;
    o.crc32_differs = o.crc32_computed != stored->crc32;
    o.size_differs = stored->has_size && (o.written & stored->size_mask) != stored->size;
    o.verdict = o.crc32_differs || o.size_differs ? Verdict::Wrong : Verdict::Ok;
}

// The extended timestamp's modification time when the block holds one, else the MS-DOS date
// and time as local time.
int64_t modified_time(const LocalFileHeader *rec) {
    for (size_t at = 0; at + 4 <= rec->l_extra;) {
        const uint16_t tag = u16_at(rec->extra, at), size = u16_at(rec->extra, at + 2);
        if (at + 4 + size > rec->l_extra) break;
        if (tag == TIMESTAMP_EXTRA_TAG && size >= 5 && (rec->extra[at + 4] & 1))
            return static_cast<int32_t>(u32_at(rec->extra, at + 5));
        at += 4 + size;
    }
    std::tm t = {};
    t.tm_year = (rec->FileDate >> 9) + 80;
    t.tm_mon = ((rec->FileDate >> 5) & 15) - 1;
    t.tm_mday = rec->FileDate & 31;
    t.tm_hour = rec->FileTime >> 11;
    t.tm_min = (rec->FileTime >> 5) & 63;
    t.tm_sec = (rec->FileTime & 31) * 2;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// A folder entry whose name holds no component but "." and "..": the extraction folder itself.
bool names_the_folder_itself(const uint8_t *text, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (text[i] != '.' && text[i] != '/' && text[i] != '\\') return false;
    return true;
}

void record_read(StreamContext *ctx, RecordKind kind, uint64_t offset) {
    if (entry.open) {
        if (entry.awaiting) {
            const StoredBytes nothing = {false, 0, false, 0, 0};
            const StoredBytes stored = kind == RecordKind::DataDescriptor
                                           ? stored_in_descriptor(&ctx->record.descriptor)
                                           : nothing;
            settle(&stored);
        }
        close_entry_line();
    }
    // in_cut turns on only where the input ends, and no record is found after that.
    const uint64_t arrived = ctx->in_cut ? stream_position(ctx) - offset : ARRIVED_WHOLE;
    manifest_record(&line, kind, &ctx->record, offset, arrived);
    if (kind == RecordKind::LocalHeader) {
        entry = {true, false, offset, {Verdict::NotExtracted, 0, 0, false, false, 0, 0, nullptr}};
        return;
    }
    manifest_end_record(&line);
    write_line();
}

bool entry_begins(StreamContext *ctx, const DecoderRow *row) {
    const LocalFileHeader *header = &ctx->record.local;
    extract_shared.entries++;
    const EntryName name = entry_name(header, name_text, sizeof name_text);
    name_length = name.length;
    manifest_name(&line, name_text, name_length, name.source);
    if (ctx->in_cut) { // the end of input cut its header: its name and sizes are made up
        entry.outcome.why = "cut";
        manifest_path(&line, nullptr, 0, false);
        name_length = 0; // not the name: the end of input's filler
        close_entry_line();
        return false;
    }
    if (!row) {
        static char why[40];
        if (header->flags & 1)
            std::snprintf(why, sizeof why, "encrypted");
        else
            std::snprintf(why, sizeof why, "method %u not supported", header->method);
        entry.outcome.why = why;
        manifest_path(&line, nullptr, 0, false);
        ctx->entry_not_decoded = true;
        close_entry_line();
        return false;
    }
    const EntryPath path = entry_path(name_text, name_length, NATIVE_PATH_RULES,
                                      extract_shared.path, sizeof extract_shared.path);
    if (path.is_directory && names_the_folder_itself(name_text, name_length)) {
        manifest_path(&line, nullptr, 0, false); // "./" and the like: the folder itself

        return true;
    }
    extract_shared.path_length = path.length;
    extract_shared.is_directory = path.is_directory;
    extract_shared.modified = modified_time(header);
    coro_yield(ctx, YIELD_OPEN_ENTRY);
    if (extract_shared.test_mode) {
        manifest_path(&line, nullptr, 0, false);
    } else if (extract_shared.opened) {
        const bool changed = path.changed || extract_shared.path_length != path.length;
        manifest_path(&line, extract_shared.path, extract_shared.path_length, changed);
    } else {
        entry.outcome.why = "the file could not be created";
        manifest_path(&line, nullptr, 0, false);
        ctx->entry_not_decoded = true;
        close_entry_line();
        return false;
    }
    return true;
}

void entry_decoded(StreamContext *ctx, const DecodeResult *result, const StoredBytes *stored) {
    coro_yield(ctx, YIELD_CLOSE_ENTRY);
    EntryOutcome &o = entry.outcome;
    o.written = result->count;
    o.crc32_computed = result->crc32;
    switch (result->outcome) {
    case DecodeOutcome::Refused:
        o.verdict = Verdict::NotExtracted;
        o.why = "its decoder refused it";
        break;
    case DecodeOutcome::Failed:
        o.verdict = Verdict::NotExtracted;
        o.why = ctx->in_cut ? "cut" : "its decoder failed: the data is damaged";
        break;
    case DecodeOutcome::Overran:
        settle(stored);
        o.verdict = Verdict::Wrong;
        o.size_differs = true;
        o.why = "overran the stored size";
        break;
    case DecodeOutcome::Decoded:
        if (!stored->known) {
            entry.awaiting = true;
            return;
        }
        settle(stored);
        // Bytes missing where the input ended explain the difference better than the figures.
        if (o.verdict == Verdict::Wrong && ctx->in_cut) o.why = "cut";
        break;
    }
    close_entry_line();
}

void walk_ended(StreamContext *) {
    if (!entry.open) return;
    if (entry.awaiting) {
        const StoredBytes nothing = {false, 0, false, 0, 0};
        settle(&nothing);
    }
    close_entry_line();
}

const WalkObserver EXTRACT_OBSERVER = {record_read, entry_begins, entry_decoded, walk_ended};

} // namespace

void extract_body(StreamContext *ctx) {
    entry = {};
    json_clear(&line); // a run stopped by a failed write may have left a line begun
    observed_walk(ctx, &EXTRACT_OBSERVER);
}
