// The body of extract mode: the observer of decode mode's walk that names each entry's file,
// asks the driver for it, and writes the manifest's line of every record once what became of
// it is known. Runs inside the coroutine.
#include "extract/extract.h"
#include "extract/manifest.h"
#include "extract/reconcile.h"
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
size_t asked_length;
// One line on standard error: the name at up to 4 bytes of text for a byte, and its words.
char message[TERMINAL_BYTES_PER_BYTE * NAME_TEXT_MAX + 256];

// The entry whose line is open: its header has been written into line, what became of it not
// yet. A streamed one waits for the next record, which may be the descriptor that closes it.
struct OpenLine {
    bool open;
    bool is_directory;
    uint64_t offset;
    bool has_file;     // a file of its own was made for it
    bool numbered;     // under a clash number: asked_path is the path its name gives
    bool by_directory; // read by the second look, by its central header
};
OpenLine entry;

void write_line() {
    std::fwrite(line.data, 1, line.length, stdout);
    json_clear(&line);
}

// One line on standard error for an entry not extracted whole: its name, offset and why, in
// one write. The name is escaped so that no control character reaches a terminal.
void report_at(const uint8_t *name, size_t name_n, int64_t offset, const char *why) {
    const char *prefix = name_n ? "zipwalk: " : "zipwalk: an entry";
    size_t n = std::strlen(prefix);
    std::memcpy(message, prefix, n);
    n += terminal_text(name, name_n, message + n);
    n += static_cast<size_t>(std::snprintf(message + n, sizeof message - n,
                                           " at offset %" PRId64 ": %s\n", offset, why));
    std::fwrite(message, 1, n, stderr);
}
void report(const char *why) {
    report_at(name_text, name_length, static_cast<int64_t>(entry.offset), why);
}

// The verdict of the entry judged last.
Verdict last_verdict;

// The counts, the manifest's line and the message of an entry whose outcome is final.
void entry_judged(StreamContext *, const EntryOutcome *o) {
    if (!entry.open) return;
    last_verdict = o->verdict;
    const bool decoded = o->verdict == Verdict::Ok || o->verdict == Verdict::Wrong ||
                         o->verdict == Verdict::Unchecked;
    reconcile_judged(static_cast<uint8_t>(o->verdict), decoded, o->crc32_computed, decoded,
                     o->written, entry.has_file);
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

// --- The central directory held against the stream -----------------------------------------

constexpr uint16_t HOST_UNIX = 3;
constexpr uint32_t FILE_TYPE_BITS = 0170000;
constexpr uint32_t REGULAR_FILE = 0100000;
constexpr uint32_t SYMBOLIC_LINK = 0120000;

// The observer the walk was started with, for the entries the second look reads.
const WalkObserver *observer_in_use;

// What only the central directory holds, for the file of the row it matched: the mode bits of
// an entry made on Unix, that its file is a link, and that its numbered path may take the
// name's plain one.
void apply_directory(StreamContext *ctx, const CentralDirHeader *rec, const CentralMatch *match) {
    if (extract_shared.test_mode || !(match->row_bits & ROW_HAS_FILE)) return;
    // Under another name, the path the directory's name gives is another file's.
    if (match->differs & DIFFERS_NAME) return;
    const EntryPath plain = entry_path(name_text, name_length, NATIVE_PATH_RULES,
                                       extract_shared.path, sizeof extract_shared.path);
    if (plain.is_directory || plain.no_component) return;
    const bool unix_made = (rec->versMadeBy >> 8) == HOST_UNIX;
    const uint32_t mode = rec->ExternalAttr >> 16;
    const bool is_link = unix_made && (mode & FILE_TYPE_BITS) == SYMBOLIC_LINK;
    extract_shared.path_length = plain.length;
    if (match->row_bits & ROW_NUMBERED) {
        size_t n = 0;
        const char *numbered = numbered_path(match->row_offset, &n);
        if (!numbered) return;
        if (!is_link)
            keep_exchange(match->row_offset, name_hash(rec->name, rec->l_name), numbered, n,
                          extract_shared.path, plain.length);
        std::memcpy(extract_shared.path, numbered, n);
        extract_shared.path_length = n;
    }
    if (!unix_made) return;
    if (is_link) {
        if (!keep_link(match->row_offset, extract_shared.path, extract_shared.path_length))
            add_link_refused(match->row_offset, "too many links to make");
        return;
    }
    if ((mode & FILE_TYPE_BITS) != 0 && (mode & FILE_TYPE_BITS) != REGULAR_FILE) return;
    extract_shared.finish = FinishKind::Mode;
    extract_shared.finish_mode = mode;
    coro_yield(ctx, YIELD_FINISH_ENTRY);
}

void central_header_read(StreamContext *ctx, uint64_t offset) {
    const CentralDirHeader *rec = &ctx->record.central;
    const CentralMatch match = reconcile_central(rec, offset);
    manifest_central_match(&line, &match);
    // The name as text only where a finding or a file wants it.
    const bool wants_file = match.found && (match.row_bits & ROW_HAS_FILE);
    if (!match.finding && !wants_file) return;
    name_length = entry_name(rec, name_text, sizeof name_text).length;
    if (match.finding) name_last_finding(name_text, name_length);
    if (wants_file) apply_directory(ctx, rec, &match);
}

// Where the input is read again, the stream position may be moved either way.
bool move_to(StreamContext *ctx, uint64_t target) {
    return target == stream_position(ctx) || go_back_to(ctx, target);
}

uint8_t local_fixed[4 + LOCAL_HEADER_FIXED];
uint8_t extra_made[FIELD_BUF_SIZE];

// Where the data of the entry the central header in the record area names begins, its local
// header at the stream position: after the directory's name and the local header's extra
// field where that header's signature or name length stands (one damaged field seldom takes
// the other), else after the lengths the directory gives.
uint64_t data_start_at(StreamContext *ctx, const CentralDirHeader *rec, uint64_t local) {
    get_bytes(ctx, local_fixed, sizeof local_fixed);
    const bool header_stands =
        u32_at(local_fixed, 0) == LOCAL_HEADER_SIGNATURE || u16_at(local_fixed, 26) == rec->l_name;
    const uint16_t l_extra = header_stands ? u16_at(local_fixed, 28) : rec->l_extra;
    return local + sizeof local_fixed + rec->l_name + l_extra;
}

// Turns the central header in the record area into the local header its entry is read by:
// the directory's method, flags, CRC-32 and sizes, name and extra field (which share their
// slots). Returns what its bytes must match.
StoredBytes local_from_central(RecordArea *record) {
    const CentralDirHeader *c = &record->central;
    const CentralValues v = central_values(c);
    const uint16_t vers = c->vers, flags = c->flags, method = c->method;
    const uint16_t time = c->FileTime, date = c->FileDate, l_name = c->l_name;
    const uint32_t crc32 = c->crc32;
    uint16_t l_extra = c->l_extra;
    const bool wide = v.usize >= SIZE_IN_ZIP64_BLOCK || v.csize >= SIZE_IN_ZIP64_BLOCK;
    if (wide) {
        // A block of the two sizes, in a local header's order, before the other blocks.
        size_t n = 0;
        const uint8_t head[4] = {ZIP64_EXTRA_TAG & 0xFF, ZIP64_EXTRA_TAG >> 8, 16, 0};
        std::memcpy(extra_made, head, 4);
        for (int i = 0; i < 8; i++) {
            extra_made[4 + i] = static_cast<uint8_t>(v.usize >> (8 * i));
            extra_made[12 + i] = static_cast<uint8_t>(v.csize >> (8 * i));
        }
        n = 20;
        ExtraBlock block;
        for (size_t at = 0; next_extra_block(c->extra, c->l_extra, &at, &block);) {
            if (block.tag == ZIP64_EXTRA_TAG || n + 4 + block.size > FIELD_BUF_SIZE - 1) continue;
            const uint8_t tag[4] = {
                static_cast<uint8_t>(block.tag), static_cast<uint8_t>(block.tag >> 8),
                static_cast<uint8_t>(block.size), static_cast<uint8_t>(block.size >> 8)};
            std::memcpy(extra_made + n, tag, 4);
            std::memcpy(extra_made + n + 4, block.data, block.size);
            n += 4 + block.size;
        }
        l_extra = static_cast<uint16_t>(n);
    }
    LocalFileHeader *l = &record->local;
    if (wide) {
        std::memcpy(l->extra, extra_made, l_extra);
        record->field_dirty[1] = std::max<uint32_t>(record->field_dirty[1], l_extra);
    }
    l->signature = LOCAL_HEADER_SIGNATURE;
    l->vers = vers;
    l->flags = flags;
    l->method = method;
    l->FileTime = time;
    l->FileDate = date;
    l->crc32 = crc32;
    l->cSize = wide ? SIZE_IN_ZIP64_BLOCK : static_cast<uint32_t>(v.csize);
    l->uSize = wide ? SIZE_IN_ZIP64_BLOCK : static_cast<uint32_t>(v.usize);
    l->l_name = l_name;
    l->l_extra = l_extra;
    return {true, crc32, true, v.usize, UINT64_MAX};
}

// The entry just written under a clash number takes the path its name gives from the file
// that holds it, whose bytes its own local header gave.
void exchange_now(StreamContext *ctx, uint64_t offset) {
    if (extract_shared.test_mode) return;
    const size_t plain_n = asked_length;
    std::memcpy(extract_shared.other_path, asked_path, plain_n);
    extract_shared.other_length = plain_n;
    extract_shared.finish = FinishKind::Exchange;
    coro_yield(ctx, YIELD_FINISH_ENTRY);
    if (extract_shared.finish_why) return;
    manifest_exchange(&line, offset, asked_path, plain_n, offset, extract_shared.path,
                      extract_shared.path_length);
    write_line();
}

// On an input read again: every entry the directory names and the walk did not find is read
// where the directory says, by the directory's header, into its file.
void second_look(StreamContext *ctx) {
    const uint64_t resume = stream_position(ctx);
    const bool was_cut = ctx->in_cut;
    bool moved = false;
    SecondLook ref;
    for (size_t i = 0; !ctx->walk_stopped && next_to_look_at(&i, &ref); i++) {
        moved = true;
        if (!move_to(ctx, ref.central_offset + 4)) break;
        read_central_header(&ctx->record.central, ctx);
        if (!move_to(ctx, ref.local_offset)) break;
        const uint64_t data_start = data_start_at(ctx, &ctx->record.central, ref.local_offset);
        if (!move_to(ctx, data_start)) continue;
        const StoredBytes stored = local_from_central(&ctx->record);
        manifest_record(&line, RecordKind::LocalHeader, &ctx->record, ref.local_offset,
                        ARRIVED_WHOLE);
        entry = {true, false, ref.local_offset, false, false, true};
        const bool had_failed =
            reconcile_found_by_directory(i, &ctx->record.local, ref.local_offset);
        extract_shared.found_by_directory++;
        last_verdict = Verdict::NotExtracted;
        walk_entry_here(ctx, observer_in_use, &stored);
        if (had_failed && !verdict_fails(last_verdict)) {
            extract_shared.redeemed++;
            // The failed bytes took the name's path first: the directory's take it over.
            if (entry.numbered) exchange_now(ctx, ref.local_offset);
        }
        ctx->in_cut = was_cut;
    }
    if (moved) move_to(ctx, resume);
}

// Files the directory decides: a numbered copy it names takes the plain path from one it does
// not, then links, after every file.
void finish_files(StreamContext *ctx) {
    if (extract_shared.test_mode) return;
    uint64_t row = 0, other = 0;
    const char *path = nullptr, *other_path = nullptr;
    size_t n = 0, other_n = 0;
    for (size_t at = 0; next_exchange(&at, &row, &other, &path, &n, &other_path, &other_n);) {
        std::memcpy(extract_shared.path, path, n);
        extract_shared.path_length = n;
        std::memcpy(extract_shared.other_path, other_path, other_n);
        extract_shared.other_length = other_n;
        extract_shared.finish = FinishKind::Exchange;
        coro_yield(ctx, YIELD_FINISH_ENTRY);
        if (extract_shared.finish_why) continue;
        manifest_exchange(&line, row, other_path, other_n, other, path, n);
        write_line();
    }
    for (size_t at = 0; next_link(&at, &row, &path, &n);) {
        std::memcpy(extract_shared.path, path, n);
        extract_shared.path_length = n;
        extract_shared.finish = FinishKind::Link;
        coro_yield(ctx, YIELD_FINISH_ENTRY);
        if (extract_shared.finish_why) add_link_refused(row, extract_shared.finish_why);
    }
}

// The end record at offset closes its archive: the rows held against the directory, what the
// stream missed looked for again, the files finished, and the findings listed after it.
void archive_closed(StreamContext *ctx, uint64_t offset) {
    const ArchiveClose close = reconcile_end(&ctx->record.end, offset);
    if (!close.second_end_record && !close.overflowed) json_signed(&line, "shift", close.shift);
    manifest_end_record(&line);
    write_line();
    if (close.overflowed)
        print_named_line("an archive of more than 1000000 entries",
                         "not held against its central directory");
    if (!close.second_end_record && !close.overflowed) {
        if (!close.counts_agree) extract_shared.directory_disagrees = true;
        if (extract_shared.input_seekable) second_look(ctx);
        extract_shared.has_shift = true;
        extract_shared.shift = close.shift;
    }
    reconcile_conclude();
    finish_files(ctx);
    const Finding *f = nullptr;
    const uint8_t *name = nullptr;
    for (size_t i = 0; next_finding(&i, &f, &name);) {
        manifest_finding(&line, f, name);
        write_line();
        extract_shared.findings++;
        if (f->kind == FindingKind::NamedNotFound && !f->found_by_directory)
            report_at(name, name ? f->name_length : 0, static_cast<int64_t>(f->offset),
                      "named by the central directory, not found");
    }
    extract_shared.findings += archive_findings_not_listed();
    extract_shared.contradictions += archive_contradictions();
    const uint64_t missing = archive_named_not_found();
    extract_shared.named_not_found += missing;
    if (missing) ctx->entry_not_decoded = true;
    reconcile_next_archive();
    // An archive's records are all out once its end record is: a reader of a pipe sees them.
    std::fflush(stdout);
}

void record_read(StreamContext *ctx, RecordKind kind, uint64_t offset) {
    // in_cut turns on only where the input ends, and no record is found after that.
    const uint64_t arrived = ctx->in_cut ? stream_position(ctx) - offset : ARRIVED_WHOLE;
    manifest_record(&line, kind, &ctx->record, offset, arrived);
    // A record the input cut holds made-up fields: nothing to hold against the other view.
    const bool whole = !ctx->in_cut;
    switch (kind) {
    case RecordKind::LocalHeader:
        // A header the end of input seemed to cut may be one whose lengths lied: a directory
        // that names it then has it looked at again.
        reconcile_local(&ctx->record.local, offset);
        entry = {true, false, offset, false, false, false};
        return;
    case RecordKind::DataDescriptor:
        reconcile_descriptor(&ctx->record.descriptor);
        break;
    case RecordKind::CentralHeader:
        if (whole) {
            central_header_read(ctx, offset);
        } else {
            manifest_central_match(&line, nullptr);
        }
        break;
    case RecordKind::Zip64EndOfCentralDir:
        if (whole) reconcile_zip64_end(&ctx->record.zip64_end, offset);
        break;
    case RecordKind::EndOfCentralDir:
        if (whole) return archive_closed(ctx, offset);
        break;
    }
    manifest_end_record(&line);
    write_line();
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
    if (entry.by_directory) {
        json_string(&line, "found_by", "directory");
    } else if (ctx->rescued_from != NOT_RESCUED) {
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
    asked_length = path.length;
    coro_yield(ctx, YIELD_OPEN_ENTRY);
    if (extract_shared.test_mode) {
        manifest_path(&line, nullptr, 0, false);
    } else if (extract_shared.opened) {
        const size_t n = extract_shared.path_length;
        const bool numbered = n != path.length || std::memcmp(asked_path, extract_shared.path, n);
        manifest_path(&line, extract_shared.path, n, path.changed || numbered);
        entry.has_file = !path.is_directory;
        entry.numbered = numbered && entry.has_file;
        if (entry.numbered) reconcile_numbered(extract_shared.path, n);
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
    observer_in_use = &EXTRACT_OBSERVER;
    json_clear(&line); // a run stopped by a failed write may have left a line begun
    observed_walk(ctx, &EXTRACT_OBSERVER);
}
