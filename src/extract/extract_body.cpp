// The body of extract mode: the observer of decode mode's walk that names each entry's file,
// asks the driver for it, and writes the manifest's line of every record once what became of
// it is known. Runs inside the coroutine.
#include "extract/extract.h"
#include "extract/manifest.h"
#include "extract/terminal_text.h"
#include "walk/walk.h"
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

ExtractShared extract_shared;
ExtractOptions extract_options;

namespace {

constexpr uint16_t TIMESTAMP_EXTRA_TAG = 0x5455;

char line_bytes[MANIFEST_LINE_MAX];
JsonLine line = {line_bytes, 0, sizeof line_bytes, false};
uint8_t name_text[NAME_TEXT_MAX];
size_t name_length;
// The path asked for, before the driver numbered it where it clashed.
char asked_path[sizeof ExtractShared::path];
// One line on standard error: the name at up to 4 bytes of text for a byte, and its words.
char message[TERMINAL_BYTES_PER_BYTE * NAME_TEXT_MAX + 256];

// The entry whose line is open: its header has been written into line, what became of it not
// yet. A streamed one waits for the next record, which may be the descriptor that closes it.
struct OpenLine {
    bool open;
    bool is_directory;
    uint64_t offset;
};
OpenLine entry;

void write_line() {
    std::fwrite(line.data, 1, line.length, stdout);
    json_clear(&line);
}

// One line on standard error for an entry not extracted whole: its name, offset and why, in
// one write. The name is escaped so that no control character reaches a terminal.
void report(const char *why) {
    const char *prefix = name_length ? "zipwalk: " : "zipwalk: an entry";
    size_t n = std::strlen(prefix);
    std::memcpy(message, prefix, n);
    n += terminal_text(name_text, name_length, message + n);
    n += static_cast<size_t>(std::snprintf(message + n, sizeof message - n,
                                           " at offset %" PRIu64 ": %s\n", entry.offset, why));
    std::fwrite(message, 1, n, stderr);
}

// The counts, the manifest's line and the message of an entry whose outcome is final.
void entry_judged(StreamContext *, const EntryOutcome *o) {
    if (!entry.open) return;
    manifest_outcome(&line, o);
    manifest_end_record(&line);
    write_line();
    entry.open = false;
    switch (o->verdict) {
    case Verdict::Ok:
        extract_shared.extracted++;
        return;
    case Verdict::Unchecked:
        extract_shared.unchecked++;
        return;
    case Verdict::Skipped:
        extract_shared.skipped++;
        return;
    case Verdict::Wrong:
    case Verdict::NotExtracted:
    case Verdict::Cut:
        extract_shared.failed++;
        report(o->why);
        return;
    }
}

// The extended timestamp's modification time when the block holds one, else the MS-DOS date
// and time as local time.
int64_t modified_time(const LocalFileHeader *rec) {
    ExtraBlock block;
    for (size_t at = 0; next_extra_block(rec->extra, rec->l_extra, &at, &block);)
        if (block.tag == TIMESTAMP_EXTRA_TAG && block.size >= 5 && (block.data[0] & 1))
            return static_cast<int32_t>(u32_at(block.data, 1));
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

void record_read(StreamContext *ctx, RecordKind kind, uint64_t offset) {
    // in_cut turns on only where the input ends, and no record is found after that.
    const uint64_t arrived = ctx->in_cut ? stream_position(ctx) - offset : ARRIVED_WHOLE;
    manifest_record(&line, kind, &ctx->record, offset, arrived);
    if (kind == RecordKind::LocalHeader) {
        entry = {true, false, offset};
        return;
    }
    manifest_end_record(&line);
    write_line();
    // An archive's records are all out once its end record is: a reader of a pipe sees them.
    if (kind == RecordKind::EndOfCentralDir) std::fflush(stdout);
}

// Whether the end of input made up any byte of the local header's name.
bool name_made_up(const StreamContext *ctx) {
    if (!ctx->in_cut) return false;
    const uint64_t arrived = stream_position(ctx) - entry.offset;
    return arrived < 4 + LOCAL_HEADER_FIXED + uint64_t{ctx->record.local.l_name};
}

bool entry_is_chosen;

bool entry_named(StreamContext *ctx) {
    extract_shared.entries++;
    if (name_made_up(ctx)) {
        name_length = 0; // not the name: the end of input's filler
        json_null(&line, "name_text");
        json_null(&line, "name_source");
    } else {
        const EntryName name = entry_name(&ctx->record.local, name_text, sizeof name_text);
        name_length = name.length;
        manifest_name(&line, name_text, name_length, name.source);
    }
    if (ctx->rescued_from != NOT_RESCUED) {
        manifest_rescue(&line, ctx->rescued_from);
        extract_shared.rescued++;
    }
    entry_is_chosen = ctx->in_cut || entry_chosen(&extract_options.choice, name_text, name_length);
    return entry_is_chosen;
}

const char *entry_begins(StreamContext *ctx, const DecoderRow *row) {
    const LocalFileHeader *header = &ctx->record.local;
    if (ctx->in_cut) { // the end of input cut its header: its name and sizes are made up
        manifest_path(&line, nullptr, 0, false);
        return "cut";
    }
    const EntryEncryption encryption = entry_encryption(header);
    manifest_encryption(&line, &encryption);
    if (!entry_is_chosen) {
        manifest_path(&line, nullptr, 0, false);
        return ENTRY_NOT_CHOSEN;
    }
    if (!row) {
        // The walk names what its password check found; here only the method is left.
        static char why[40];
        std::snprintf(why, sizeof why, "method %u not supported", encryption.method);
        manifest_path(&line, nullptr, 0, false);
        return why;
    }
    const EntryPath path = entry_path(name_text, name_length, NATIVE_PATH_RULES,
                                      extract_shared.path, sizeof extract_shared.path);
    entry.is_directory = path.is_directory;
    if (path.is_directory && path.no_component) {
        manifest_path(&line, nullptr, 0, false); // "./" and the like: the folder itself
        return nullptr;
    }
    extract_shared.path_length = path.length;
    extract_shared.is_directory = path.is_directory;
    extract_shared.modified = modified_time(header);
    std::memcpy(asked_path, extract_shared.path, path.length);
    coro_yield(ctx, YIELD_OPEN_ENTRY);
    if (extract_shared.test_mode) {
        manifest_path(&line, nullptr, 0, false);
    } else if (extract_shared.opened) {
        const size_t n = extract_shared.path_length;
        const bool numbered = n != path.length || std::memcmp(asked_path, extract_shared.path, n);
        manifest_path(&line, extract_shared.path, n, path.changed || numbered);
    } else {
        manifest_path(&line, nullptr, 0, false);
        return "the file could not be created";
    }
    return nullptr;
}

const char *entry_decoded(StreamContext *ctx, const DecodeResult *result) {
    coro_yield(ctx, YIELD_CLOSE_ENTRY);
    // The driver stops the walk only where a write of the entry's file failed.
    if (ctx->walk_stopped) return "its file could not be written";
    // A folder has no content to hold them.
    if (entry.is_directory && result->count > 0) return "a folder entry holding data";
    return nullptr;
}

const WalkObserver EXTRACT_OBSERVER = {record_read, entry_named, entry_begins, entry_decoded,
                                       entry_judged};

} // namespace

void extract_body(StreamContext *ctx) {
    entry = {};
    json_clear(&line); // a run stopped by a failed write may have left a line begun
    observed_walk(ctx, &EXTRACT_OBSERVER);
}
