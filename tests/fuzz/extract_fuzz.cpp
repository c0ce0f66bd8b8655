// Fuzz target: the whole extract run in-process, as the program makes it: the real pump,
// coroutine and walk, the built-in decoders, the manifest and the entries' files, over archives
// the fuzzer writes, with copying libraries for methods 94 and 96. Each run is made in test mode
// (nothing written); a header flag makes it again into a fresh folder, whose contents and
// surroundings are then checked. The manifest is read back by a JSON reader of the tests' own.
// Input: a 3-byte header (zeros: test mode only, libraries that copy), then the stream.
#include "check.h"
#include "decode/decode.h"
#include "decode/decrypt.h"
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "extract/extract.h"
#include "extract/json_check.h"
#include "extract/manifest.h"
#include "support/feeder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t HEADER_SIZE = 3;

enum Flags : uint8_t {
    REAL_FOLDER = 1,      // also extracted into a fresh folder on disk
    NEAR_BOUNDARY = 2,    // padded in front so a 64 KiB block ends inside the first 4 KiB
    LIBRARIES_REFUSE = 4, // the libraries of 94 and 96 refuse every entry
    LIBRARIES_FAIL = 8,   // they copy, then end negative
    SEEKABLE = 16,        // read from a file, which the second look reads again
};

// The real-folder run repeats the test-mode one only where that stays cheap and certain: a
// bounded count of bytes and files, and names short enough that every path fits the system's
// limit, so that no file fails to be made and both runs walk alike.
constexpr uint64_t REAL_WRITTEN_MAX = 1 << 20;
constexpr size_t REAL_ENTRIES_MAX = 256;
constexpr size_t REAL_NAME_TEXT_MAX = 2000;

StreamContext &context = test_context;

// One copying library serves both methods: one decoding at a time. It takes what it is offered,
// then delivers it, so it never idles.
struct Copier {
    uint8_t pending[IN_BUF_SIZE];
    int32_t at, length;
    bool refuse, fail;
};
Copier copier;

int32_t copier_init() {
    copier.at = copier.length = 0;
    return copier.refuse ? 1 : 0;
}

int32_t copier_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (copier.length == 0 && *in_count > 0) {
        copier.length = std::min(*in_count, static_cast<int32_t>(sizeof copier.pending));
        copier.at = 0;
        std::memcpy(copier.pending, in, static_cast<size_t>(copier.length));
        *in_count = copier.length;
        return 1;
    }
    const int32_t n = std::min(copier.length, *out_count);
    std::memcpy(out, copier.pending + copier.at, static_cast<size_t>(n));
    copier.at += n;
    copier.length -= n;
    *out_count = n;
    if (copier.length > 0 || *in_count > 0) return 2;
    return copier.fail ? -1 : 0;
}

int32_t copier_quit() {
    return 0;
}

} // namespace

const DecoderLibrary MP3_LIBRARY = {copier_init, copier_decompress, copier_quit, nullptr};
const DecoderLibrary JPEG_LIBRARY = {copier_init, copier_decompress, copier_quit, nullptr};

namespace {

// The input stream: `padding` zero bytes, then the data.
struct Source {
    const uint8_t *data;
    size_t padding, size, at;
};
Source source;

ssize_t source_read(void *cookie, char *buffer, size_t size) {
    Source *s = static_cast<Source *>(cookie);
    const size_t n = std::min(size, s->padding + s->size - s->at);
    const size_t zeros = s->at < s->padding ? std::min(n, s->padding - s->at) : 0;
    std::memset(buffer, 0, zeros);
    if (n > zeros) std::memcpy(buffer + zeros, s->data + (s->at + zeros - s->padding), n - zeros);
    s->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t append_to(void *cookie, const char *buffer, size_t size) {
    static_cast<std::string *>(cookie)->append(buffer, size);
    return static_cast<ssize_t>(size);
}

// Made once, readied again per run with clearerr. The manifest stream stands in for standard
// output for good; the reports' stream for standard error only while the pump runs, so that the
// fuzzer's own messages still reach the terminal.
std::FILE *input_stream;
char input_stream_buffer[IN_BUF_SIZE];
std::string manifest, reports;
std::FILE *manifest_stream, *reports_stream;

EntryFiles entry_files;

// A file of the stream, padding included, for the runs that read it again.
std::FILE *seekable_stream;
int seekable_fd = -1;

std::FILE *file_of_source() {
    if (seekable_fd < 0) seekable_fd = memfd_create("fuzz_extract", 0);
    CHECK(seekable_fd >= 0 && ftruncate(seekable_fd, 0) == 0);
    static const std::vector<uint8_t> zeros(IN_BUF_SIZE);
    CHECK(pwrite(seekable_fd, zeros.data(), source.padding, 0) == ssize_t(source.padding));
    CHECK(pwrite(seekable_fd, source.data, source.size, off_t(source.padding)) ==
          ssize_t(source.size));
    if (!seekable_stream) seekable_stream = fdopen(dup(seekable_fd), "rb");
    CHECK(seekable_stream && fseeko(seekable_stream, 0, SEEK_SET) == 0);
    std::clearerr(seekable_stream);
    return seekable_stream;
}

bool seekable; // the run's input is a file

// The run as the program's extract mode makes it, into folder; returns the exit status.
int run_extract(const char *folder) {
    source.at = 0;
    manifest.clear();
    reports.clear();
    std::clearerr(input_stream);
    std::FILE *input = seekable ? file_of_source() : input_stream;
    CHECK(open_extract_folder(&entry_files, folder) == nullptr);
    std::FILE *terminal = stderr;
    stderr = reports_stream;
    // A password known from the start: encrypted entries are decrypted, and no run asks the
    // terminal for one.
    static constexpr char PASSWORD[] = "fuzz";
    std::memcpy(password_shared.bytes, PASSWORD, sizeof PASSWORD - 1);
    password_shared.length = sizeof PASSWORD - 1;
    password_shared.known = true;
    const int status = extract_entries(&context, input, &entry_files);
    std::fflush(stderr);
    stderr = terminal;
    return status;
}

// --- Reading the manifest back ----------------------------------------------------------------

// An integer member: a number below 2^53, a decimal string from there up.
uint64_t integer(const Json &object, const char *key) {
    const Json *value = object.find(key);
    CHECK(value && (value->type == Json::Number || value->type == Json::String));
    const std::string &digits = value->text;
    CHECK(!digits.empty() && digits.size() <= 20 && (digits == "0" || digits[0] != '0'));
    uint64_t n = 0;
    for (char c : digits) {
        CHECK(c >= '0' && c <= '9');
        const uint64_t next = n * 10 + static_cast<uint64_t>(c - '0');
        CHECK(next / 10 == n);
        n = next;
    }
    CHECK((value->type == Json::Number) == (n < JSON_EXACT_LIMIT));
    return n;
}

const std::string &text(const Json &object, const char *key) {
    const Json *value = object.find(key);
    CHECK(value && value->type == Json::String);
    return value->text;
}

bool boolean(const Json &object, const char *key) {
    const Json *value = object.find(key);
    CHECK(value && value->type == Json::Bool);
    return value->boolean;
}

bool is_null(const Json &object, const char *key) {
    const Json *value = object.find(key);
    CHECK(value);
    return value->type == Json::Null;
}

struct ReadManifest {
    std::vector<Json> lines; // the stream's records' objects, then the summary's
    std::vector<Json> all;   // every line, in order
    size_t second_looks = 0; // entries read by their central header
    size_t redeemed = 0;     // of those, ones whose entry had failed in the stream, now out
    size_t not_found = 0;    // named_not_found findings the second look did not get out
    size_t contradictions = 0;
    std::vector<uint64_t> failed_offsets;
    size_t entries = 0;
    uint64_t written = 0;    // by all entries together
    size_t longest_name = 0; // the longest name_text
    bool any_not_created = false;
};

const std::map<std::string, uint32_t> SIGNATURES = {
    {"local_header", LOCAL_HEADER_SIGNATURE},
    {"central_header", CENTRAL_HEADER_SIGNATURE},
    {"end_of_central_dir", END_OF_CENTRAL_DIR_SIGNATURE},
    {"zip64_end_of_central_dir", ZIP64_END_OF_CENTRAL_DIR_SIGNATURE},
    {"data_descriptor", DATA_DESCRIPTOR_SIGNATURE},
};

// The stream's byte at a position, padding included.
uint8_t byte_at(uint64_t position) {
    return position < source.padding ? 0 : source.data[position - source.padding];
}

// What a local header's line says became of its entry, held against its own fields, the record
// after it, and the mode.
void check_entry(const Json &entry, const Json *next, bool test_mode, ReadManifest *read) {
    const std::string &verdict = text(entry, "verdict");
    // Read by its central header, whose CRC-32 and sizes its line gives.
    const Json *found_by = entry.find("found_by");
    const bool by_directory = found_by && found_by->text == "directory";
    const uint64_t written = integer(entry, "written");
    // A field the end of input made up is null; such a header's entry is cut.
    const bool flags_arrived = !is_null(entry, "flags");
    const uint64_t flags = flags_arrived ? integer(entry, "flags") : 0;
    if (!flags_arrived) CHECK(text(entry, "verdict") == "cut");
    read->written += written;
    // A name the end of input made up is null.
    const bool name_arrived = !is_null(entry, "name_text");
    if (name_arrived)
        read->longest_name = std::max(read->longest_name, text(entry, "name_text").size());
    CHECK(verdict == "ok" || verdict == "wrong" || verdict == "unchecked" ||
          verdict == "not_extracted" || verdict == "cut");
    const bool judged_bytes = verdict != "not_extracted" && verdict != "cut";
    CHECK((entry.find("crc32_computed") != nullptr) == judged_bytes);
    // An AES entry's code proves it, and an AE-2 one stores no CRC-32.
    const Json *encryption = entry.find("encryption");
    const bool aes = encryption && encryption->text.rfind("aes", 0) == 0;
    const bool crc_withheld = aes && text(entry, "aes_version") == "ae-2";
    const Json *why = entry.find("why");
    const bool wrong_password = why && why->text == "wrong password";
    CHECK(!wrong_password || (encryption && verdict == "wrong" && written == 0));
    const Json *differs = entry.find("differs");
    CHECK((differs != nullptr) == (verdict == "wrong" && !wrong_password));
    if (differs) {
        const std::vector<std::string> which = differs->strings();
        const bool crc = std::count(which.begin(), which.end(), "crc32") == 1;
        const bool size = std::count(which.begin(), which.end(), "size") == 1;
        const bool code = std::count(which.begin(), which.end(), "authentication_code") == 1;
        CHECK(which.size() == size_t(crc) + size_t(size) + size_t(code) && (crc || size || code));
        CHECK(!code || aes);
        CHECK((entry.find("stored_crc32") != nullptr) == crc);
        CHECK((entry.find("stored_size") != nullptr) == size);
    }
    const bool fails = verdict != "ok" && verdict != "unchecked";
    CHECK((why != nullptr) == fails);
    if (verdict == "cut") CHECK(why->text.rfind("cut: ", 0) == 0);
    if (fails) read->failed_offsets.push_back(integer(entry, "offset"));
    if (why && why->text == "the file could not be created") read->any_not_created = true;
    CHECK(!(test_mode && read->any_not_created));

    // "ok": the bytes are those stored, ahead of the data or in the descriptor right after it.
    if (verdict == "ok") {
        const uint64_t crc = integer(entry, "crc32_computed");
        if (!(flags & 8) || by_directory) {
            if (!crc_withheld) CHECK(crc == integer(entry, "crc32"));
            if (integer(entry, "uSize") != 0xFFFFFFFF) CHECK(written == integer(entry, "uSize"));
        } else if (next && text(*next, "record") == "data_descriptor" && !next->find("made_up")) {
            if (!crc_withheld) CHECK(crc == integer(*next, "crc32"));
            const uint64_t mask = integer(*next, "form") == 24 ? UINT64_MAX : 0xFFFFFFFF;
            CHECK((written & mask) == integer(*next, "uSize"));
        } else {
            CHECK(aes); // without a descriptor, only the code could prove the bytes
        }
    }
    // Nothing stored to compare with: only where the sizes follow the data.
    if (verdict == "unchecked") CHECK((flags & 8) && !by_directory);

    if (test_mode) {
        CHECK(is_null(entry, "path") && !entry.find("path_changed"));
    } else if (!is_null(entry, "path")) {
        // Changed, or the name's text itself (a directory's trailing separator aside).
        const std::string &path = text(entry, "path");
        const std::string &name = text(entry, "name_text");
        const Json *changed = entry.find("path_changed");
        CHECK(!changed || (changed->type == Json::Bool && changed->boolean));
        const bool same = path == name || path + "/" == name || path == name + "/";
        CHECK(same != (changed != nullptr));
    }
}

// A signed integer member (a finding's offset is below 0 where the head was cut).
int64_t signed_integer(const Json &object, const char *key) {
    const Json *value = object.find(key);
    CHECK(value && !value->text.empty());
    if (value->text[0] != '-') return static_cast<int64_t>(integer(object, key));
    Json magnitude = *value;
    magnitude.text.erase(0, 1);
    Json holder;
    holder.members.push_back({"m", magnitude});
    return -static_cast<int64_t>(integer(holder, "m"));
}

const std::set<std::string> FINDING_KINDS = {"named_not_found",   "not_named",       "differs",
                                             "overlaps",          "directory_count", "other_disk",
                                             "second_end_record", "link_refused"};

// A JSON value equal to another, member for member.
bool alike_value(const Json &a, const Json &b) {
    if (a.type != b.type || a.boolean != b.boolean || a.text != b.text) return false;
    if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
    for (size_t i = 0; i < a.items.size(); i++)
        if (!alike_value(a.items[i], b.items[i])) return false;
    for (size_t i = 0; i < a.members.size(); i++)
        if (a.members[i].first != b.members[i].first ||
            !alike_value(a.members[i].second, b.members[i].second))
            return false;
    return true;
}

// The local header line of each offset the run read one at: the stream's, or where none, the
// second look's.
using Locals = std::map<uint64_t, const Json *>;

// One archive's lines as this target reads them: its central headers since the end record
// before, and the entries its second look read.
struct Archive {
    std::set<uint64_t> named;        // the local_offset of each central header
    size_t unmatched = 0;            // central headers whose local_offset is null
    bool guess_known = false;        // the first central header matched a row:
    int64_t guess = 0;               // the shift that match shows
    std::set<uint64_t> second_looks; // offsets the second look read after its end
};

// A central header's line held against the local header line it names: "differs" names the
// name and the method exactly where this target's reading of the two lines finds them apart.
void check_central(const Json &line, const Locals &locals, Archive *archive) {
    if (line.find("made_up")) return;
    const Json *at = line.find("local_offset");
    CHECK(at);
    const Json *differs = line.find("differs");
    std::set<std::string> fields;
    if (differs)
        for (const std::string &f : differs->strings())
            fields.insert(f);
    if (at->type == Json::Null) {
        CHECK(!differs);
        if (archive->named.empty() && archive->unmatched == 0) archive->guess_known = false;
        archive->unmatched++;
        return;
    }
    const uint64_t offset = integer(line, "local_offset");
    const auto local = locals.find(offset);
    CHECK(local != locals.end());
    if (archive->named.empty() && archive->unmatched == 0) {
        archive->guess_known = true;
        archive->guess = int64_t(offset) - int64_t(integer(line, "LocalHeaderOffset"));
    }
    archive->named.insert(offset);
    const Json &header = *local->second;
    if (header.find("made_up")) return; // its fields are the end of input's filler
    const Json *name = header.find("name"), *central_name = line.find("name");
    CHECK(name && central_name);
    CHECK(fields.count("name") == size_t(!alike_value(*name, *central_name)));
    CHECK(fields.count("method") == size_t(integer(header, "method") != integer(line, "method")));
}

// The findings after an end record, held against the archive's lines: the ones of the end
// record at its offset; a local header no central header named at a local header line's
// offset, and one named and not found where a central header matched none; and one the second
// look got out where it read an entry.
void check_findings(const std::vector<const Json *> &found, uint64_t end_at, int64_t shift,
                    const Archive &archive, const Locals &locals, ReadManifest *read) {
    // Under the end record's shift, where it is not the guessed one, matches may have moved.
    const bool settled_by_guess = archive.guess_known && archive.guess == shift;
    size_t not_found = 0;
    for (const Json *f : found) {
        const std::string &kind = text(*f, "kind");
        CHECK(FINDING_KINDS.count(kind) == 1);
        read->contradictions += kind != "link_refused";
        const int64_t offset = signed_integer(*f, "offset");
        if (kind == "directory_count" || kind == "other_disk" || kind == "second_end_record") {
            CHECK(offset == int64_t(end_at));
        } else if (kind == "not_named") {
            CHECK(locals.count(uint64_t(offset)) == 1);
            if (settled_by_guess) CHECK(archive.named.count(uint64_t(offset)) == 0);
        } else if (kind == "named_not_found") {
            const Json *by = f->find("found_by");
            if (by) {
                CHECK(by->text == "directory" && archive.second_looks.count(uint64_t(offset)));
            } else {
                not_found++;
                read->not_found++;
            }
        }
    }
    if (settled_by_guess) CHECK(not_found <= archive.unmatched);
}

// Each line one JSON object; every record's offset above the last, at its signature in the
// input (but the entries a second look read, after their end record); the summary last, its
// counts those of the lines, its status the run's; the findings held against the lines.
ReadManifest check_manifest(int status, bool test_mode) {
    ReadManifest read;
    CHECK(!manifest.empty() && manifest.back() == '\n');
    for (size_t at = 0; at < manifest.size();) {
        const size_t end = manifest.find('\n', at) + 1;
        std::optional<Json> line = parse_line(std::string_view(manifest).substr(at, end - at));
        CHECK(line.has_value());
        read.all.push_back(std::move(*line));
        at = end;
    }
    const Json &summary = read.all.back();
    const uint64_t input_end = source.padding + source.size;
    uint64_t offset = 0, ok = 0, failed = 0, unchecked = 0, findings = 0;
    std::set<uint64_t> failed_in_stream, looked_at;
    Locals locals;
    Archive archive, closing; // the central headers coming, and those an end record closed
    std::vector<const Json *> found;
    uint64_t end_at = 0;
    int64_t shift = 0;
    const auto close_archive = [&] {
        if (found.empty() && closing.second_looks.empty()) return;
        check_findings(found, end_at, shift, closing, locals, &read);
        found.clear();
        closing.second_looks.clear();
    };
    for (size_t i = 0; i + 1 < read.all.size(); i++) {
        const Json &line = read.all[i];
        CHECK(!line.find("summary"));
        const std::string &record = text(line, "record");
        if (record == "finding") {
            found.push_back(&line);
            findings++;
            continue;
        }
        if (record == "exchange") {
            CHECK(!test_mode);
            continue;
        }
        const Json *found_by = line.find("found_by");
        const bool by_directory = found_by && found_by->text == "directory";
        if (!by_directory) {
            close_archive();
            const uint64_t at = integer(line, "offset");
            CHECK((read.lines.empty() || at > offset) && at + 4 <= input_end);
            offset = at;
            const auto signature = SIGNATURES.find(record);
            CHECK(signature != SIGNATURES.end());
            for (int k = 0; k < 4; k++)
                CHECK(byte_at(at + k) == (signature->second >> 8 * k & 0xFF));
            // Every field the end of input made up is null, and only those.
            std::set<std::string> made_up;
            if (const Json *list = line.find("made_up"))
                for (const std::string &name : list->strings())
                    made_up.insert(name);
            for (const auto &[name, value] : line.members)
                if (name != "name_text" && name != "name_source" && name != "path" &&
                    name != "local_offset")
                    CHECK((value.type == Json::Null) == (made_up.count(name) == 1));
            read.lines.push_back(line);
            if (record == "central_header") check_central(line, locals, &archive);
            if (record == "end_of_central_dir") {
                end_at = at;
                shift = line.find("shift") ? signed_integer(line, "shift") : 0;
            }
        } else {
            closing.second_looks.insert(integer(line, "offset"));
            locals.emplace(integer(line, "offset"), &read.all[i]);
        }
        if (record != "local_header") {
            CHECK(!line.find("verdict"));
            if (record == "end_of_central_dir") {
                // What a later end record names begins again with its own central headers.
                closing = archive;
                archive = {};
            }
            continue;
        }
        read.entries++;
        const Json *next = i + 2 < read.all.size() ? &read.all[i + 1] : nullptr;
        check_entry(line, by_directory ? nullptr : next, test_mode, &read);
        const std::string &verdict = text(line, "verdict");
        const bool fails = verdict != "ok" && verdict != "unchecked";
        ok += verdict == "ok";
        unchecked += verdict == "unchecked";
        failed += fails;
        if (by_directory) {
            read.second_looks++;
            // The stream's failure is made good by the first look at its offset alone.
            const uint64_t at = integer(line, "offset");
            const bool first = looked_at.insert(at).second;
            if (!fails && first && failed_in_stream.count(at)) read.redeemed++;
        } else {
            if (fails) failed_in_stream.insert(integer(line, "offset"));
            locals[integer(line, "offset")] = &read.all[i];
        }
    }
    close_archive();
    read.lines.push_back(summary);

    CHECK(boolean(summary, "summary") && integer(summary, "input_end") == input_end);
    CHECK(integer(summary, "entries") == read.entries && integer(summary, "extracted") == ok);
    CHECK(integer(summary, "failed") == failed && integer(summary, "unchecked") == unchecked);
    // No pattern is given here, so every entry is chosen and each is counted once.
    CHECK(integer(summary, "skipped") == 0 && read.entries == ok + failed + unchecked);
    CHECK(integer(summary, "status") == uint64_t(status));
    CHECK(integer(summary, "found_by_directory") == read.second_looks);
    CHECK(integer(summary, "findings") >= findings);
    if (findings < FINDINGS_MAX) CHECK(integer(summary, "findings") == findings);
    CHECK(integer(summary, "named_not_found") >= read.not_found);
    // What the status says agrees with the lines: any entry that did not come out whole is a 7,
    // cut ones included, unless the second look then got it out; so is one named and not found,
    // and bytes not searched again; else a whole archive is a 0 (a 9 where it contradicts
    // itself), a cut one an 8.
    const bool whole = boolean(summary, "whole");
    const bool not_whole = failed > read.redeemed || integer(summary, "named_not_found") > 0 ||
                           summary.find("bytes_not_searched");
    CHECK(status == (not_whole ? EXIT_NOT_DECODED
                     : !whole  ? EXIT_INPUT_CUT
                     : integer(summary, "findings") > 0 && read.contradictions > 0
                         ? EXIT_CONTRADICTS
                         : EXIT_OK));
    if (read.contradictions == 0 && whole && !not_whole) CHECK(status == EXIT_OK);
    return read;
}

// One line on standard error for each failed entry, in order, naming its offset; no control
// character but the line's end reaches the terminal.
void check_reports(const ReadManifest &read) {
    static const std::string NOT_FOUND = ": named by the central directory, not found";
    size_t count = 0, not_found = 0;
    for (size_t at = 0; at < reports.size(); count++) {
        const size_t end = reports.find('\n', at);
        CHECK(end != std::string::npos);
        const std::string line = reports.substr(at, end - at);
        at = end + 1;
        CHECK(line.rfind("zipwalk: ", 0) == 0);
        for (char c : line)
            CHECK(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
        if (line.size() > NOT_FOUND.size() &&
            line.compare(line.size() - NOT_FOUND.size(), NOT_FOUND.size(), NOT_FOUND) == 0) {
            not_found++;
            count--;
            continue;
        }
        const size_t offset_at = line.rfind(" at offset ");
        CHECK(offset_at != std::string::npos && count < read.failed_offsets.size());
        const std::string offset = std::to_string(read.failed_offsets[count]) + ": ";
        CHECK(line.compare(offset_at + 11, offset.size(), offset) == 0);
    }
    CHECK(count == read.failed_offsets.size());
    CHECK(not_found == read.not_found);
}

// --- The real folder ----------------------------------------------------------------------------

namespace fs = std::filesystem;

// A folder of this process's own, holding base/p/q; each run's folder is base/p/q/out, so that
// a path climbing out of it lands in base, whose listing is checked.
fs::path base, folder;

void remove_base() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

// Two Json values alike, but for the members a real folder adds: the path, and its change.
bool alike(const Json &a, const Json &b) {
    if (a.type != b.type || a.boolean != b.boolean || a.text != b.text) return false;
    if (a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); i++)
        if (!alike(a.items[i], b.items[i])) return false;
    auto member = [](const Json &j) {
        std::vector<const std::pair<std::string, Json> *> kept;
        for (const auto &m : j.members)
            if (m.first != "path" && m.first != "path_changed" && m.first != "findings")
                kept.push_back(&m);
        return kept;
    };
    const auto ma = member(a), mb = member(b);
    if (ma.size() != mb.size()) return false;
    for (size_t i = 0; i < ma.size(); i++)
        if (ma[i]->first != mb[i]->first || !alike(ma[i]->second, mb[i]->second)) return false;
    return true;
}

// A relative path of components that are neither empty nor "." nor "..".
bool stays_inside(const std::string &path) {
    if (path.empty()) return false;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

// What stands in the folder is what the manifest names: each file once, of its written size;
// each folder named, or on the way to a name; nothing else, and nothing beside the folder.
void check_folder(const ReadManifest &read) {
    std::map<std::string, uint64_t> files;
    std::set<std::string> folders, named;
    // An exchange swapped two files' places: each entry's bytes are where the last exchange of
    // its path put them.
    std::map<std::string, std::string> now_at;
    for (const Json &line : read.all) {
        if (!line.find("record") || text(line, "record") != "exchange") continue;
        const std::string &a = text(line, "path"), &b = text(line, "other_path");
        std::map<std::string, std::string> next = now_at;
        for (const auto &[written, place] : now_at)
            if (place == a || place == b) next[written] = place == a ? b : a;
        if (!now_at.count(a)) next[a] = b;
        if (!now_at.count(b)) next[b] = a;
        now_at = std::move(next);
    }
    for (const Json &line : read.all) {
        if (!line.find("verdict") || is_null(line, "path")) continue;
        std::string path = text(line, "path");
        if (const auto moved = now_at.find(path); moved != now_at.end()) path = moved->second;
        const std::string &name = text(line, "name_text");
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
            if (!path.empty() && path.back() == '/') path.pop_back();
            folders.insert(path);
        } else {
            CHECK(files.emplace(path, integer(line, "written")).second);
        }
        CHECK(stays_inside(path));
        named.insert(path);
    }
    auto on_the_way = [&named](const std::string &dir) {
        const auto next = named.lower_bound(dir + "/");
        return named.count(dir) || (next != named.end() && next->rfind(dir + "/", 0) == 0);
    };
    size_t files_found = 0;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) {
        const std::string relative = e.path().lexically_relative(folder).generic_string();
        const fs::file_status status = e.symlink_status();
        if (fs::is_regular_file(status)) {
            const auto file = files.find(relative);
            CHECK(file != files.end() && fs::file_size(e.path()) == file->second);
            files_found++;
        } else if (fs::is_symlink(status)) {
            // A link the directory named, made of the file that held its target.
            const auto file = files.find(relative);
            CHECK(file != files.end() &&
                  fs::read_symlink(e.path()).native().size() == file->second);
            files_found++;
        } else {
            CHECK(fs::is_directory(status) && on_the_way(relative));
        }
    }
    CHECK(files_found == files.size());
    for (const std::string &f : folders)
        CHECK(fs::is_directory(fs::symlink_status(folder / f)));
    size_t beside = 0;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
        const fs::path relative = it->path().lexically_relative(base);
        CHECK(relative == "p" || relative == "p/q" || relative == "p/q/out");
        CHECK(fs::is_directory(it->symlink_status()));
        if (relative == "p/q/out") it.disable_recursion_pending();
        beside++;
    }
    CHECK(beside == 3);
}

void run_in_real_folder(const ReadManifest &in_test_mode) {
    const int status = run_extract(folder.c_str());
    const ReadManifest read = check_manifest(status, false);
    check_reports(read);
    CHECK(!read.any_not_created);
    // Test mode exchanges no files and makes no links: the rest is alike.
    const auto kept = [](const ReadManifest &r) {
        std::vector<const Json *> lines;
        for (const Json &line : r.all) {
            const std::string &record = line.find("record") ? text(line, "record") : "";
            if (record == "exchange") continue;
            if (record == "finding" && text(line, "kind") == "link_refused") continue;
            lines.push_back(&line);
        }
        return lines;
    };
    const std::vector<const Json *> here = kept(read), there = kept(in_test_mode);
    CHECK(here.size() == there.size());
    for (size_t i = 0; i < here.size(); i++)
        CHECK(alike(*here[i], *there[i]));
    check_folder(read);
    std::error_code error;
    fs::remove_all(folder, error);
    CHECK(!error);
}

// --- The plausible-header test -------------------------------------------------------------------

// At every local header signature of the stream: the same answer twice, "cannot tell yet" only
// while fewer than 30 + l_name bytes are there, and the bytes cut short (into a buffer of their
// own size, so that a read past it is caught) giving that or the answer of them all.
void check_plausible_header(const uint8_t *data, size_t size) {
    using P = HeaderPlausibility;
    static const uint8_t SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
    const uint8_t *end = data + size;
    for (const uint8_t *at = data; (at = std::search(at, end, SIGNATURE, SIGNATURE + 4)) != end;
         at++) {
        const size_t rest = static_cast<size_t>(end - at);
        const P whole = local_header_plausibility(at, rest);
        CHECK(local_header_plausibility(at, rest) == whole);
        const size_t needed = rest >= 30 ? 30 + size_t(at[26] | at[27] << 8) : 30;
        CHECK(whole != P::CannotTellYet || rest < needed);
        const size_t cuts[] = {std::min(rest, needed) - 1, std::min(rest, needed),
                               static_cast<size_t>(at - data) * 2654435761u % (rest + 1)};
        for (size_t n : cuts) {
            const std::vector<uint8_t> cut(at, at + n);
            const P answer = local_header_plausibility(cut.data(), n);
            CHECK(answer == whole || answer == P::CannotTellYet);
            CHECK(n < needed ? answer != P::Plausible : answer == whole);
        }
    }
}

// --- The rescue ----------------------------------------------------------------------------------

// The bytes a record line stands for: a local header whose entry checked out, up to the next
// line (its data, and whatever the scan passed over after it); any other record, its own bytes,
// to the end of input where it was cut.
uint64_t record_end(const ReadManifest &read, size_t i, uint64_t input_end) {
    const Json &line = read.lines[i];
    const uint64_t at = integer(line, "offset");
    const std::string &kind = text(line, "record");
    if (line.find("made_up")) return input_end;
    if (kind == "local_header") {
        if (text(line, "verdict") != "ok") return at + 4;
        return i + 2 < read.lines.size() ? integer(read.lines[i + 1], "offset") : input_end;
    }
    if (kind == "central_header")
        return at + 46 + integer(line, "l_name") + integer(line, "l_extra") +
               integer(line, "l_comment");
    if (kind == "end_of_central_dir") return at + 22 + integer(line, "l_comment");
    if (kind == "zip64_end_of_central_dir") return at + 56;
    return at + integer(line, "form");
}

// No local header is lost to a length that lied: every place where a search of this target's
// own finds a plausible one is a local header line of the manifest, unless it lies inside the
// bytes of an entry that checked out or of another record.
void check_rescue(const ReadManifest &read) {
    const uint64_t input_end = source.padding + source.size;
    std::set<uint64_t> headers;
    std::vector<std::pair<uint64_t, uint64_t>> proven;
    for (size_t i = 0; i + 1 < read.lines.size(); i++) {
        const uint64_t at = integer(read.lines[i], "offset");
        if (text(read.lines[i], "record") == "local_header") headers.insert(at);
        proven.push_back({at, record_end(read, i, input_end)});
    }
    static const uint8_t SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
    const uint8_t *end = source.data + source.size;
    size_t covering = 0;
    for (const uint8_t *p = source.data; (p = std::search(p, end, SIGNATURE, SIGNATURE + 4)) != end;
         p++) {
        if (local_header_plausibility(p, static_cast<size_t>(end - p)) !=
            HeaderPlausibility::Plausible)
            continue;
        const uint64_t at = source.padding + static_cast<uint64_t>(p - source.data);
        if (headers.count(at)) continue;
        while (covering < proven.size() && proven[covering].first < at &&
               proven[covering].second <= at)
            covering++;
        bool inside = false;
        for (size_t k = covering; k < proven.size() && proven[k].first < at && !inside; k++)
            inside = at < proven[k].second;
        CHECK(inside);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    input_stream = fopencookie(&source, "r", {source_read, nullptr, nullptr, nullptr});
    manifest_stream = fopencookie(&manifest, "w", {nullptr, append_to, nullptr, nullptr});
    reports_stream = fopencookie(&reports, "w", {nullptr, append_to, nullptr, nullptr});
    if (!input_stream || !manifest_stream || !reports_stream) return 1;
    // The pump's reads are as large as this buffer: stdio hands them straight to source_read
    // and keeps nothing back for the next run.
    std::setvbuf(input_stream, input_stream_buffer, _IOFBF, sizeof input_stream_buffer);
    std::setvbuf(manifest_stream, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(reports_stream, nullptr, _IOFBF, 1 << 12);
    stdout = manifest_stream;
    manifest.reserve(1 << 20);
    entry_files.shared = &extract_shared;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_extract.XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    base = pattern;
    folder = base / "p" / "q" / "out";
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    std::atexit(remove_base);
    return error ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    uint8_t header[HEADER_SIZE] = {};
    std::memcpy(header, input, std::min(size, HEADER_SIZE));
    const uint8_t flags = header[0];
    source = {input + std::min(size, HEADER_SIZE), 0, size - std::min(size, HEADER_SIZE), 0};
    if (flags & NEAR_BOUNDARY) source.padding = IN_BUF_SIZE - (header[1] | header[2] << 8) % 4096;
    copier.refuse = flags & LIBRARIES_REFUSE;
    copier.fail = flags & LIBRARIES_FAIL;
    seekable = flags & SEEKABLE;
    check_plausible_header(source.data, source.size);

    const int status = run_extract("/dev/null");
    CHECK(entry_files.test_mode);
    const ReadManifest read = check_manifest(status, true);
    check_reports(read);
    check_rescue(read);

    if ((flags & REAL_FOLDER) && read.written <= REAL_WRITTEN_MAX &&
        read.entries <= REAL_ENTRIES_MAX && read.longest_name <= REAL_NAME_TEXT_MAX)
        run_in_real_folder(read);
    return 0;
}
