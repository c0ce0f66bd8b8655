// The manifest's lines: every record kind's fields, what a cut made up, what became of an
// entry, and the summary. Every line is read back by the test's own JSON reader.
#include "extract/json_check.h"
#include "extract/manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records and lines off the stack: a record holds up to three 64 KiB fields.
RecordArea area;
// The one buffer behind every line these tests write. It must be defined before line, which takes
// its data pointer at start-up, and must not be resized, since that could move the bytes out from
// under line.data.
std::vector<char> buffer(MANIFEST_LINE_MAX);
// Shared by the tests and filled by appending, so whoever writes a line calls json_clear first;
// otherwise the new text would follow what an earlier test left.
JsonLine line = {buffer.data(), 0, MANIFEST_LINE_MAX, false};

// Fills one variable-length field and its length, leaving zeros after the bytes. Nothing here
// checks the size: the bytes must not outnumber FIELD_BUF_SIZE, and the count must fit in 16 bits
// or the cast drops its top. The longest field the tests pass is FIELD_BUF_SIZE - 1.
void set_bytes(uint8_t *field, uint16_t *length, const std::string &bytes) {
    std::memset(field, 0, FIELD_BUF_SIZE);
    std::memcpy(field, bytes.data(), bytes.size());
    *length = static_cast<uint16_t>(bytes.size());
}

// Returns a reference to the shared area, not a copy. The next builder call may overwrite it, so a
// record has to become a line before another one is built. Both lengths follow from the arguments:
// "a.txt" gives l_name 5.
const RecordArea &local_header(const std::string &name, const std::string &extra) {
    // Resets the header first, so that fields not set below, such as flags and method, come out as
    // 0 whatever an earlier test stored.
    area.local = {};
    area.local.signature = LOCAL_HEADER_SIGNATURE;
    area.local.vers = 20;
    area.local.crc32 = 0x3610A686;
    area.local.cSize = area.local.uSize = 5;
    set_bytes(area.local.name, &area.local.l_name, name);
    set_bytes(area.local.extra, &area.local.l_extra, extra);
    return area;
}

const RecordArea &central_header(const std::string &name, const std::string &extra,
                                 const std::string &comment) {
    area.central = {};
    area.central.signature = CENTRAL_HEADER_SIGNATURE;
    area.central.ExternalAttr = 0x81A40000;
    area.central.LocalHeaderOffset = 1234;
    set_bytes(area.central.name, &area.central.l_name, name);
    set_bytes(area.central.extra, &area.central.l_extra, extra);
    set_bytes(area.central.comment, &area.central.l_comment, comment);
    return area;
}

const RecordArea &end_of_central_dir(const std::string &comment) {
    area.end = {};
    area.end.signature = END_OF_CENTRAL_DIR_SIGNATURE;
    area.end.EntriesOnDisk = area.end.EntriesInDirectory = 2;
    area.end.DirSize = 108;
    area.end.DirOffset = 4193;
    set_bytes(area.end.comment, &area.end.l_comment, comment);
    return area;
}

const RecordArea &zip64_end(uint64_t dir_size, uint64_t dir_offset) {
    area.zip64_end = {};
    area.zip64_end.signature = ZIP64_END_OF_CENTRAL_DIR_SIGNATURE;
    // 44 is the 56-byte record less its 4-byte signature and this 8-byte field, which is how ZIP64
    // counts the size of a record without extra data.
    area.zip64_end.RecordSize = 44;
    area.zip64_end.DirSize = dir_size;
    area.zip64_end.DirOffset = dir_offset;
    return area;
}

// The form decides how wide the two sizes are on the wire: 4 bytes each in Sizes32, 8 in Sizes64.
// The arguments are 64-bit for both, so a Sizes32 caller has to pass values that fit in 32 bits.
const RecordArea &descriptor(DescriptorForm form, uint64_t csize, uint64_t usize) {
    area.descriptor = {};
    area.descriptor.signature = DATA_DESCRIPTOR_SIGNATURE;
    area.descriptor.crc32 = 0x3610A686;
    area.descriptor.cSize = csize;
    area.descriptor.uSize = usize;
    area.descriptor.form = form;
    return area;
}

// Returns a copy of the finished line, so the text outlives the next json_clear. manifest_record
// opens the object and leaves it open for an entry's further members; manifest_end_record closes
// it and adds the newline. By default nothing was cut off the record.
std::string record_line(RecordKind kind, const RecordArea &record, uint64_t offset,
                        uint64_t arrived = ARRIVED_WHOLE) {
    json_clear(&line);
    manifest_record(&line, kind, &record, offset, arrived);
    manifest_end_record(&line);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they do not compile
    // in a function that returns a string.
    EXPECT_FALSE(line.overflowed);
    return std::string(line.data, line.length);
}

Json parsed(const std::string &text) {
    const std::optional<Json> value = parse_line(text);
    EXPECT_TRUE(value.has_value()) << text;
    // After a failed parse the test is already marked as failed; an empty Json lets it carry on,
    // where reading an empty optional would be undefined.
    return value.value_or(Json{});
}

// Gives the keys in the order they stand in the line. The wire-order test depends on the reader
// keeping members as it met them; a sorted container would hide a misplaced field.
std::vector<std::string> keys(const Json &object) {
    std::vector<std::string> all;
    for (const auto &[key, value] : object.members)
        all.push_back(key);
    return all;
}

// An absent made_up gives an empty list, while one that is present but empty fails the test. A
// case that expects {} therefore asserts that the member was not written at all.
std::vector<std::string> made_up(const std::string &text) {
    const Json object = parsed(text);
    const Json *list = object.find("made_up");
    if (list == nullptr) return {};
    EXPECT_FALSE(list->items.empty()) << "an empty made_up is left out";
    return list->strings();
}

using Names = std::vector<std::string>;

TEST(Manifest, EachRecordKindListsItsFieldsInWireOrder) {
    struct Case {
        RecordKind kind;
        // A function and not a finished record, because the builders share one area and building
        // all the cases in the table could leave only the last intact. The lambdas capture
        // nothing, so they convert to plain function pointers, and each runs when its case comes
        // up.
        const RecordArea *(*record)();
        Names keys;
    };
    // The signature has no key of its own; the record member tells the kind. The variable fields
    // come after all the fixed ones, and a descriptor's form is not a field on the wire but says
    // which of its two layouts was used.
    const Case cases[] = {
        {RecordKind::LocalHeader,
         [] { return &local_header("a", ""); },
         {"offset", "record", "vers", "flags", "method", "FileTime", "FileDate", "crc32", "cSize",
          "uSize", "l_name", "l_extra", "name", "extra"}},
        {RecordKind::CentralHeader,
         [] { return &central_header("a", "", ""); },
         {"offset",       "record",       "versMadeBy",        "vers",      "flags",
          "method",       "FileTime",     "FileDate",          "crc32",     "cSize",
          "uSize",        "l_name",       "l_extra",           "l_comment", "DiskNumberStart",
          "InternalAttr", "ExternalAttr", "LocalHeaderOffset", "name",      "extra",
          "comment"}},
        {RecordKind::EndOfCentralDir,
         [] { return &end_of_central_dir(""); },
         {"offset", "record", "DiskNumber", "StartDiskNumber", "EntriesOnDisk",
          "EntriesInDirectory", "DirSize", "DirOffset", "l_comment", "comment"}},
        {RecordKind::Zip64EndOfCentralDir,
         [] { return &zip64_end(0, 0); },
         {"offset", "record", "RecordSize", "versMadeBy", "vers", "DiskNumber", "StartDiskNumber",
          "EntriesOnDisk", "EntriesInDirectory", "DirSize", "DirOffset"}},
        {RecordKind::DataDescriptor,
         [] { return &descriptor(DescriptorForm::Sizes32, 5, 5); },
         {"offset", "record", "crc32", "cSize", "uSize", "form"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Nothing is cut here, so made_up must be absent too: a surplus key at the end fails just
        // as a misplaced one does.
        EXPECT_EQ(keys(parsed(record_line(c.kind, *c.record(), 7))), c.keys);
    }
}

// Pins the exact text, down to spacing and the final newline, which the tests that parse the line
// cannot see. Each call appends its members, so the order of the calls is the order in the line:
// record, name, path, outcome, end.
TEST(Manifest, TheHeaderCommentsExampleLinesAreWhatIsWritten) {
    json_clear(&line);
    manifest_record(&line, RecordKind::LocalHeader, &local_header("a.txt", ""), 0, ARRIVED_WHOLE);
    const std::string text = "a.txt";
    manifest_name(&line, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                  NameSource::Cp437);
    manifest_path(&line, "a.txt", 5, false);
    // In order: the verdict, bytes written, computed CRC-32, whether the CRC-32 and the size
    // differ, the stored CRC-32 and size, and the reason. 0x3610A686 is 907060870 in decimal and
    // equals the header's crc32, so the number appears twice below.
    const EntryOutcome ok = {Verdict::Ok, 5, 0x3610A686, false, false, 0, 0, nullptr};
    manifest_outcome(&line, &ok);
    manifest_end_record(&line);
    EXPECT_EQ(std::string(line.data, line.length),
              R"({"offset":0,"record":"local_header","vers":20,"flags":0,"method":0,"FileTime":0,)"
              R"("FileDate":0,"crc32":907060870,"cSize":5,"uSize":5,"l_name":5,"l_extra":0,)"
              R"("name":"a.txt","extra":{"hex":""},"name_text":"a.txt","name_source":"cp437",)"
              R"("path":"a.txt","written":5,"crc32_computed":907060870,"verdict":"ok"})"
              "\n");

    // Twelve bytes hold the signature, crc32 and cSize at 4 bytes each, so uSize at 12-16 never
    // arrived. Here it is all ones, comes out as null and is named in made_up. The form is written
    // as the descriptor's length in bytes, 16 here and 24 with 8-byte sizes.
    EXPECT_EQ(record_line(RecordKind::DataDescriptor,
                          descriptor(DescriptorForm::Sizes32, 5, 0xFFFFFFFF), 40, 12),
              R"({"offset":40,"record":"data_descriptor","crc32":907060870,"cSize":5,)"
              R"("uSize":null,"form":16,"made_up":["uSize"]})"
              "\n");
}

// A field is made up as soon as one of its bytes is, even if others arrived. After 33 bytes, 3 of
// the name's 5 are real, yet name is listed, and so is extra at 35-39.
TEST(Manifest, MadeUpListsEveryFieldWithABytePastTheEndOfTheInput) {
    struct Case {
        const char *what;
        RecordKind kind;
        const RecordArea *(*record)();
        uint64_t arrived;
        Names made_up;
    };
    // Local header: fixed fields to 30, then the name a.txt (30-35) and 4 bytes of extra (35-39).
    const auto local = [] { return &local_header("a.txt", "\x01\x02\x03\x04"); };
    // With an empty extra the record ends at 35, just where that field would start. It has no byte
    // to lose, so a cut at 35 makes nothing up. The central cases rely on the same rule: their
    // empty extra is not listed even when the cut falls before it.
    const auto local_no_extra = [] { return &local_header("a.txt", ""); };
    // Central header: fixed to 46, name (46-47), no extra, comment (47-50).
    const auto central = [] { return &central_header("a", "", "abc"); };
    // End record: fixed to 22, comment (22-24).
    const auto end = [] { return &end_of_central_dir("hi"); };
    const auto zip64 = [] { return &zip64_end(1, 2); };
    // The same cut means different things in the two forms. Sixteen bytes are a whole short
    // descriptor, but in the long one uSize lies at 16-24 and is lost; 12 bytes keep the short
    // form's cSize and split the long form's, which lies at 8-16.
    const auto short_form = [] { return &descriptor(DescriptorForm::Sizes32, 1, 2); };
    const auto long_form = [] { return &descriptor(DescriptorForm::Sizes64, 1, 2); };
    // Serves for 4 arrived bytes and for none: the signature is not a listed field, so losing it
    // as well adds no name.
    const Names all_local = {"vers",  "flags", "method", "FileTime", "FileDate", "crc32",
                             "cSize", "uSize", "l_name", "l_extra",  "name",     "extra"};
    // The cuts inside a field follow from the layout: crc32 is at 14-18, so 15 splits it; l_extra
    // at 28-30 is split by 29, ExternalAttr at 38-42 by 40, EntriesOnDisk at 24-32 by 30, and the
    // end record's l_comment at 20-22 by 21.
    const Case cases[] = {
        {"local, whole", RecordKind::LocalHeader, local, ARRIVED_WHOLE, {}},
        {"local, every byte", RecordKind::LocalHeader, local, 39, {}},
        {"local, the extra's last byte", RecordKind::LocalHeader, local, 38, {"extra"}},
        {"local, inside the name", RecordKind::LocalHeader, local, 33, {"name", "extra"}},
        {"local, at the name", RecordKind::LocalHeader, local, 30, {"name", "extra"}},
        {"local, an empty extra is whole", RecordKind::LocalHeader, local_no_extra, 35, {}},
        {"local, inside l_extra", RecordKind::LocalHeader, local, 29, {"l_extra", "name", "extra"}},
        {"local, inside crc32",
         RecordKind::LocalHeader,
         local,
         15,
         {"crc32", "cSize", "uSize", "l_name", "l_extra", "name", "extra"}},
        {"local, only the signature", RecordKind::LocalHeader, local, 4, all_local},
        {"local, nothing", RecordKind::LocalHeader, local, 0, all_local},
        {"central, whole", RecordKind::CentralHeader, central, 50, {}},
        {"central, inside the comment", RecordKind::CentralHeader, central, 48, {"comment"}},
        {"central, inside ExternalAttr",
         RecordKind::CentralHeader,
         central,
         40,
         {"ExternalAttr", "LocalHeaderOffset", "name", "comment"}},
        {"end, whole", RecordKind::EndOfCentralDir, end, 24, {}},
        {"end, inside the comment", RecordKind::EndOfCentralDir, end, 23, {"comment"}},
        {"end, inside l_comment", RecordKind::EndOfCentralDir, end, 21, {"l_comment", "comment"}},
        {"zip64 end, whole", RecordKind::Zip64EndOfCentralDir, zip64, 56, {}},
        {"zip64 end, inside EntriesOnDisk",
         RecordKind::Zip64EndOfCentralDir,
         zip64,
         30,
         {"EntriesOnDisk", "EntriesInDirectory", "DirSize", "DirOffset"}},
        {"zip64 end, the last byte", RecordKind::Zip64EndOfCentralDir, zip64, 55, {"DirOffset"}},
        {"16-byte descriptor, whole", RecordKind::DataDescriptor, short_form, 16, {}},
        {"16-byte descriptor, after cSize", RecordKind::DataDescriptor, short_form, 12, {"uSize"}},
        {"24-byte descriptor, whole", RecordKind::DataDescriptor, long_form, 24, {}},
        {"24-byte descriptor, after 16", RecordKind::DataDescriptor, long_form, 16, {"uSize"}},
        {"24-byte descriptor, after 12",
         RecordKind::DataDescriptor,
         long_form,
         12,
         {"cSize", "uSize"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The count of arrived bytes starts at the record and not at the input: a 39-byte local
        // header is whole with 39, although it is said to lie at offset 100.
        EXPECT_EQ(made_up(record_line(c.kind, *c.record(), 100, c.arrived)), c.made_up);
    }
}

// Bytes that are not valid UTF-8 cannot stand in a JSON string, so such a name or comment becomes
// an object holding hex. A reader tells the two apart by the member's type, and the exact bytes
// survive either way.
TEST(Manifest, NamesAndCommentsAreStringsWhenUtf8AndExtraIsAlwaysHex) {
    // The quote, backslash, control character and newline are all valid UTF-8, so this name stays
    // a string, but JSON needs each of them escaped. Reading it back has to undo that exactly.
    const Json central = parsed(record_line(
        RecordKind::CentralHeader, central_header("a\"b\\c\x01\n", "\x01\xFF", "caf\xC3\xA9"), 0));
    EXPECT_EQ(central.find("name")->type, Json::String);
    EXPECT_EQ(central.find("name")->text, "a\"b\\c\x01\n");
    EXPECT_EQ(central.find("extra")->find("hex")->text, "01ff");
    EXPECT_EQ(central.find("comment")->text, "caf\xC3\xA9");

    // Two ways to be invalid: FF never occurs in UTF-8, and C3 begins a two-byte character whose
    // second byte is absent. The end record's 80 below is a third, a continuation byte with
    // nothing before it.
    const Json invalid =
        parsed(record_line(RecordKind::CentralHeader, central_header("\xFF\xFF", "", "\xC3"), 0));
    EXPECT_EQ(invalid.find("name")->find("hex")->text, "ffff");
    EXPECT_EQ(invalid.find("comment")->find("hex")->text, "c3");

    const Json end =
        parsed(record_line(RecordKind::EndOfCentralDir, end_of_central_dir("\x80"), 0));
    EXPECT_EQ(end.find("comment")->find("hex")->text, "80");
}

// Readers that keep numbers as doubles can confuse neighbouring integers from 2^53 up, hence the
// quotes. The edge is tried from both sides: 9007199254740992 is a string, 9007199254740991 still
// a number. The test's reader keeps a number's digits as text, so the comparison itself rounds
// nothing.
TEST(Manifest, IntegersFrom2To53UpAreDecimalStrings) {
    const Json zip64 =
        parsed(record_line(RecordKind::Zip64EndOfCentralDir,
                           zip64_end(JSON_EXACT_LIMIT, JSON_EXACT_LIMIT - 1), UINT64_MAX));
    EXPECT_EQ(zip64.find("offset")->type, Json::String);
    EXPECT_EQ(zip64.find("offset")->text, "18446744073709551615");
    EXPECT_EQ(zip64.find("DirSize")->type, Json::String);
    EXPECT_EQ(zip64.find("DirSize")->text, "9007199254740992");
    EXPECT_EQ(zip64.find("DirOffset")->type, Json::Number);
    EXPECT_EQ(zip64.find("DirOffset")->text, "9007199254740991");

    // 5000000000 needs more than 32 bits, so this also shows that a size in the long form is not
    // cut to 4 bytes.
    const Json long_form = parsed(record_line(
        RecordKind::DataDescriptor, descriptor(DescriptorForm::Sizes64, 5000000000, 1), 0));
    EXPECT_EQ(long_form.find("cSize")->text, "5000000000");
    EXPECT_EQ(long_form.find("form")->text, "24");
}

// The members after a local header's fields, as written for one entry.
Json entry_members(const EntryOutcome &outcome, const char *path = "p", bool changed = false) {
    // json_begin_object takes the place of manifest_record, which would otherwise open the object,
    // so the entry's members can be checked alone. The text stays in line after the return, and
    // the outcome test reads it from there.
    json_clear(&line);
    json_begin_object(&line);
    if (path) {
        manifest_path(&line, path, std::strlen(path), changed);
    } else {
        // strlen must not be given a null pointer, so a null path is passed with length 0. It is
        // written as null, not as an empty string.
        manifest_path(&line, nullptr, 0, false);
    }
    manifest_outcome(&line, &outcome);
    manifest_end_record(&line);
    return parsed(std::string(line.data, line.length));
}

// Optional members appear only when they tell something: differs and the stored values when a
// check failed, why when there is a reason.
TEST(Manifest, AnEntrysOutcomeSaysWhatDiffersAndWhy) {
    struct Case {
        const char *what;
        EntryOutcome outcome;
        std::string members; // the object as written
    };
    // A stored value is shown only for what differs. In the wrong CRC-32 case 8 is stored against
    // 7 computed, while the stored size 5 equals the bytes written, so stored_size is left out.
    // Entries not extracted or skipped have no crc32_computed, but their written is still shown as
    // 0.
    const Case cases[] = {
        {"ok",
         {Verdict::Ok, 5, 7, false, false, 0, 0, nullptr},
         R"({"path":"p","written":5,"crc32_computed":7,"verdict":"ok"})"},
        {"unchecked",
         {Verdict::Unchecked, 5, 7, false, false, 0, 0, nullptr},
         R"({"path":"p","written":5,"crc32_computed":7,"verdict":"unchecked"})"},
        {"wrong CRC-32",
         {Verdict::Wrong, 5, 7, true, false, 8, 5, nullptr},
         R"({"path":"p","written":5,"crc32_computed":7,"verdict":"wrong","differs":["crc32"],)"
         R"("stored_crc32":8})"},
        {"wrong size",
         {Verdict::Wrong, 5, 7, false, true, 7, 6, nullptr},
         R"({"path":"p","written":5,"crc32_computed":7,"verdict":"wrong","differs":["size"],)"
         R"("stored_size":6})"},
        {"both wrong, and why",
         {Verdict::Wrong, 5, 7, true, true, 8, 6, "library failed"},
         R"({"path":"p","written":5,"crc32_computed":7,"verdict":"wrong",)"
         R"("differs":["crc32","size"],"stored_crc32":8,"stored_size":6,"why":"library failed"})"},
        {"not extracted",
         {Verdict::NotExtracted, 0, 0, false, false, 0, 0, "method 9 not supported"},
         R"({"path":"p","written":0,"verdict":"not_extracted","why":"method 9 not supported"})"},
        {"skipped: nothing computed, nothing wrong",
         {Verdict::Skipped, 0, 0, false, false, 0, 0, nullptr},
         R"({"path":"p","written":0,"verdict":"skipped"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Called for the text it leaves in line; the parsed result is not needed, though the parse
        // still checks that the line is valid JSON.
        entry_members(c.outcome);
        EXPECT_EQ(std::string(line.data, line.length), c.members + "\n");
    }

    const EntryOutcome ok = {Verdict::Ok, 0, 0, false, false, 0, 0, nullptr};
    EXPECT_EQ(entry_members(ok, nullptr).find("path")->type, Json::Null);
    EXPECT_EQ(entry_members(ok, "a/b", false).find("path_changed"), nullptr);
    EXPECT_TRUE(entry_members(ok, "_CON", true).find("path_changed")->boolean);
}

// Unlike name, name_text never turns into hex. A byte outside UTF-8 is replaced by U+FFFD, so "a"
// and FF read back as "a" and EF BF BD. That loses the byte, which is why the record's own name
// field is the one to use for exact bytes.
TEST(Manifest, TheNameTextIsAlwaysAStringAndSaysWhereItCameFrom) {
    struct Case {
        std::string text;
        NameSource source;
        std::string read_back, source_name;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", NameSource::Utf8Flag, "caf\xC3\xA9", "utf8_flag"},
        {"a\xFF", NameSource::Utf8Flag, "a\xEF\xBF\xBD", "utf8_flag"},
        {"x", NameSource::UnicodePath, "x", "unicode_path"},
        {"caf\xC3\xA9", NameSource::ValidUtf8, "caf\xC3\xA9", "valid_utf8"},
        {"\"\t", NameSource::Cp437, "\"\t", "cp437"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source_name);
        json_clear(&line);
        json_begin_object(&line);
        manifest_name(&line, reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size(),
                      c.source);
        manifest_end_record(&line);
        const Json object = parsed(std::string(line.data, line.length));
        EXPECT_EQ(object.find("name_text")->text, c.read_back);
        EXPECT_EQ(object.find("name_source")->text, c.source_name);
    }
}

TEST(Manifest, TheSummaryIsOneWholeLine) {
    // The rescue's counts show only where there are any.
    struct Case {
        uint64_t rescued, bytes_not_searched;
        const char *rescue_members;
    };
    // Each fragment brings its own trailing comma, so it slots in between skipped and findings,
    // and the empty one leaves the text around it correct.
    const Case cases[] = {
        {0, 0, ""},
        {3, 0, R"("rescued":3,)"},
        {3, 4096, R"("rescued":3,"bytes_not_searched":4096,)"},
        {0, 4096, R"("bytes_not_searched":4096,)"},
    };
    for (const Case &c : cases) {
        // Only the two rescue counts vanish at 0; unchecked and found_by_directory are 0 here and
        // are still written. The negative shift checks that its sign is kept.
        const ManifestSummary summary = {10600, false, 4, 2, 1, 0, 1, c.rescued,
                                         c.bytes_not_searched, 3, 1, 0, true, -4096, 7};
        json_clear(&line);
        manifest_summary(&line, &summary);
        const std::string text(line.data, line.length);
        EXPECT_EQ(text,
                  std::string(R"({"summary":true,"input_end":10600,"whole":false,"entries":4,)"
                              R"("extracted":2,"failed":1,"unchecked":0,"skipped":1,)") +
                      c.rescue_members +
                      R"("findings":3,"named_not_found":1,"found_by_directory":0,"shift":-4096,)"
                      R"("status":7})" + "\n");
        EXPECT_TRUE(parse_line(text).has_value());
    }
}

TEST(Manifest, TheLongestLinesFitTheLineBound) {
    // Control characters, escaped at 6 bytes each, in the name, its text and its path (in
    // components of the longest length, so none is cut); and an extra field as long as it gets.
    std::string controls;
    // Stops at FIELD_BUF_SIZE - 1 bytes, with a slash after each run of COMPONENT_MAX control
    // characters; a limit of 3 would give three controls, a slash, three controls and so on.
    // Controls are the costly choice because they are valid UTF-8: as a string they take 6 bytes
    // each, where hex would take 2.
    while (controls.size() < FIELD_BUF_SIZE - 1)
        controls += controls.size() % (COMPONENT_MAX + 1) == COMPONENT_MAX ? '/' : '\x01';
    const std::string extra(FIELD_BUF_SIZE - 1, '\xAB');
    json_clear(&line);
    // This name hides the file-wide area but refers to the same object, and so does h. Both
    // describe this header only until the next builder runs.
    const RecordArea &area = local_header(controls, extra);
    const LocalFileHeader &h = area.local;
    manifest_record(&line, RecordKind::LocalHeader, &area, UINT64_MAX, ARRIVED_WHOLE);
    // entry_name puts the decoded name here, and entry_path and manifest_name then read it, so it
    // has to be filled before either. It and path are static because of their size.
    static uint8_t text[NAME_TEXT_MAX];
    const EntryName name = entry_name(&h, text, sizeof text);
    const size_t n = name.length;
    static char path[entry_path_capacity(NAME_TEXT_MAX)];
    const EntryPath p = entry_path(text, n, PathRules::Posix, path, sizeof path);
    manifest_name(&line, text, n, name.source);
    manifest_path(&line, path, p.length, p.changed);
    // Both differences and a reason are set so that all the optional members are written, and
    // UINT64_MAX takes 20 digits and quotes.
    const EntryOutcome wrong = {Verdict::Wrong, UINT64_MAX, 1,          true,
                                true,           2,          UINT64_MAX, "overran the stored size"};
    manifest_outcome(&line, &wrong);
    manifest_end_record(&line);
    EXPECT_FALSE(line.overflowed);
    EXPECT_TRUE(parse_line(std::string(line.data, line.length)).has_value());

    // A central header has no entry members in this test but carries two fields of controls, the
    // name and the comment, besides the hex extra. The returned copy is dropped, as only the
    // overflow flag matters.
    record_line(RecordKind::CentralHeader, central_header(controls, extra, controls), 0,
                ARRIVED_WHOLE);
    EXPECT_FALSE(line.overflowed);
}

} // namespace
