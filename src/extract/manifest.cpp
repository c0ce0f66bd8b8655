// The manifest's lines. Each record kind is one table of its fixed fields (name, wire offset and
// size from the signature's first byte, as in zip/records.h) and one of its variable parts; the
// same rows write the members and decide which of them the end of input made up.
#include "extract/manifest.h"

#include <iterator>
#include <span>

namespace {

// One row describes a field as it lies on the wire, not as the member is declared:
// DataDescriptor's cSize is listed with 4 bytes in one table and 8 in another. value widens 2-, 4-
// and 8-byte members alike to uint64_t, so one loop can write them.
template <class Record> struct FixedField {
    const char *name;
    uint8_t offset;
    uint8_t size;
    uint64_t (*value)(const Record *);
};

// TextOrHex leaves the choice to json_bytes, which looks at the content; Hex forces the hex form,
// so that an extra block is never shown as a string even where its bytes happen to be valid text.
enum class PartForm : uint8_t { TextOrHex, Hex };

// A part has no offset of its own, because it begins where the one before it ends. The rows must
// therefore stand in wire order, and length must read the field that holds this part's length.
template <class Record> struct VariablePart {
    const char *name;
    PartForm form;
    uint64_t (*length)(const Record *);
    const uint8_t *(*bytes)(const Record *);
};

// Takes the record type out of a pointer to member, so that a table row needs to name only the
// member, as in value_of<&LocalFileHeader::vers>.
template <class Member> struct MemberOf;
template <class Record, class Type> struct MemberOf<Type Record::*> { using RecordType = Record; };
template <auto member> using RecordOf = typename MemberOf<decltype(member)>::RecordType;

// Each member gets its own plain function, whose address can stand in a constexpr table; a
// capturing object could not be held in the row's function pointer.
template <auto member> uint64_t value_of(const RecordOf<member> *rec) {
    return rec->*member;
}
// Hands out the address of the part's bytes and copies nothing; how many of them count is known
// only from the row's length function.
template <auto member> const uint8_t *bytes_of(const RecordOf<member> *rec) {
    return rec->*member;
}

// clang-format off
constexpr FixedField<LocalFileHeader> LOCAL_FIELDS[] = {
    {"vers",      4, 2, value_of<&LocalFileHeader::vers>},
    {"flags",     6, 2, value_of<&LocalFileHeader::flags>},
    {"method",    8, 2, value_of<&LocalFileHeader::method>},
    {"FileTime", 10, 2, value_of<&LocalFileHeader::FileTime>},
    {"FileDate", 12, 2, value_of<&LocalFileHeader::FileDate>},
    {"crc32",    14, 4, value_of<&LocalFileHeader::crc32>},
    {"cSize",    18, 4, value_of<&LocalFileHeader::cSize>},
    {"uSize",    22, 4, value_of<&LocalFileHeader::uSize>},
    {"l_name",   26, 2, value_of<&LocalFileHeader::l_name>},
    {"l_extra",  28, 2, value_of<&LocalFileHeader::l_extra>},
};
// With l_name 5 the name takes bytes 30 to 34, and the extra begins at 35. Swapping the rows would
// shift both ranges and so null the wrong part of a cut record.
constexpr VariablePart<LocalFileHeader> LOCAL_PARTS[] = {
    {"name",  PartForm::TextOrHex, value_of<&LocalFileHeader::l_name>,
     bytes_of<&LocalFileHeader::name>},
    {"extra", PartForm::Hex,       value_of<&LocalFileHeader::l_extra>,
     bytes_of<&LocalFileHeader::extra>},
};

// The last row ends at 42 + 4 = 46, which is where the name begins.
constexpr FixedField<CentralDirHeader> CENTRAL_FIELDS[] = {
    {"versMadeBy",         4, 2, value_of<&CentralDirHeader::versMadeBy>},
    {"vers",               6, 2, value_of<&CentralDirHeader::vers>},
    {"flags",              8, 2, value_of<&CentralDirHeader::flags>},
    {"method",            10, 2, value_of<&CentralDirHeader::method>},
    {"FileTime",          12, 2, value_of<&CentralDirHeader::FileTime>},
    {"FileDate",          14, 2, value_of<&CentralDirHeader::FileDate>},
    {"crc32",             16, 4, value_of<&CentralDirHeader::crc32>},
    {"cSize",             20, 4, value_of<&CentralDirHeader::cSize>},
    {"uSize",             24, 4, value_of<&CentralDirHeader::uSize>},
    {"l_name",            28, 2, value_of<&CentralDirHeader::l_name>},
    {"l_extra",           30, 2, value_of<&CentralDirHeader::l_extra>},
    {"l_comment",         32, 2, value_of<&CentralDirHeader::l_comment>},
    {"DiskNumberStart",   34, 2, value_of<&CentralDirHeader::DiskNumberStart>},
    {"InternalAttr",      36, 2, value_of<&CentralDirHeader::InternalAttr>},
    {"ExternalAttr",      38, 4, value_of<&CentralDirHeader::ExternalAttr>},
    {"LocalHeaderOffset", 42, 4, value_of<&CentralDirHeader::LocalHeaderOffset>},
};
// Three lengths add up here: with l_name 5, l_extra 0 and l_comment 3, the name is [46, 51), the
// extra is empty at 51 and the comment is [51, 54).
constexpr VariablePart<CentralDirHeader> CENTRAL_PARTS[] = {
    {"name",    PartForm::TextOrHex, value_of<&CentralDirHeader::l_name>,
     bytes_of<&CentralDirHeader::name>},
    {"extra",   PartForm::Hex,       value_of<&CentralDirHeader::l_extra>,
     bytes_of<&CentralDirHeader::extra>},
    {"comment", PartForm::TextOrHex, value_of<&CentralDirHeader::l_comment>,
     bytes_of<&CentralDirHeader::comment>},
};

// The fixed part ends at 20 + 2 = 22, so an archive comment of 10 bytes reaches to 32.
constexpr FixedField<EndOfCentralDir> END_FIELDS[] = {
    {"DiskNumber",          4, 2, value_of<&EndOfCentralDir::DiskNumber>},
    {"StartDiskNumber",     6, 2, value_of<&EndOfCentralDir::StartDiskNumber>},
    {"EntriesOnDisk",       8, 2, value_of<&EndOfCentralDir::EntriesOnDisk>},
    {"EntriesInDirectory", 10, 2, value_of<&EndOfCentralDir::EntriesInDirectory>},
    {"DirSize",            12, 4, value_of<&EndOfCentralDir::DirSize>},
    {"DirOffset",          16, 4, value_of<&EndOfCentralDir::DirOffset>},
    {"l_comment",          20, 2, value_of<&EndOfCentralDir::l_comment>},
};
constexpr VariablePart<EndOfCentralDir> END_PARTS[] = {
    {"comment", PartForm::TextOrHex, value_of<&EndOfCentralDir::l_comment>,
     bytes_of<&EndOfCentralDir::comment>},
};

// There is no table of parts to go with this one: manifest_record passes an empty span, so
// whatever RecordSize says, nothing after byte 56 is written.
constexpr FixedField<Zip64EndOfCentralDir> ZIP64_END_FIELDS[] = {
    {"RecordSize",          4, 8, value_of<&Zip64EndOfCentralDir::RecordSize>},
    {"versMadeBy",         12, 2, value_of<&Zip64EndOfCentralDir::versMadeBy>},
    {"vers",               14, 2, value_of<&Zip64EndOfCentralDir::vers>},
    {"DiskNumber",         16, 4, value_of<&Zip64EndOfCentralDir::DiskNumber>},
    {"StartDiskNumber",    20, 4, value_of<&Zip64EndOfCentralDir::StartDiskNumber>},
    {"EntriesOnDisk",      24, 8, value_of<&Zip64EndOfCentralDir::EntriesOnDisk>},
    {"EntriesInDirectory", 32, 8, value_of<&Zip64EndOfCentralDir::EntriesInDirectory>},
    {"DirSize",            40, 8, value_of<&Zip64EndOfCentralDir::DirSize>},
    {"DirOffset",          48, 8, value_of<&Zip64EndOfCentralDir::DirOffset>},
};

// The two descriptor tables read the same members and differ only in widths: with 8-byte sizes,
// uSize moves from offset 12 to 16. The wrong table would misjudge which fields a cut record lost,
// though the numbers written would be the same.
constexpr FixedField<DataDescriptor> DESCRIPTOR_16_FIELDS[] = {
    {"crc32",  4, 4, value_of<&DataDescriptor::crc32>},
    {"cSize",  8, 4, value_of<&DataDescriptor::cSize>},
    {"uSize", 12, 4, value_of<&DataDescriptor::uSize>},
};
constexpr FixedField<DataDescriptor> DESCRIPTOR_24_FIELDS[] = {
    {"crc32",  4, 4, value_of<&DataDescriptor::crc32>},
    {"cSize",  8, 8, value_of<&DataDescriptor::cSize>},
    {"uSize", 16, 8, value_of<&DataDescriptor::uSize>},
};
// clang-format on

template <class Record, size_t n>
constexpr size_t fixed_end(const FixedField<Record> (&fields)[n]) {
    // Looks at the last row alone, so it gives the end of the fixed part only while the rows are
    // in wire order; for the local header that is 28 + 2 = 30.
    return fields[n - 1].offset + fields[n - 1].size;
}
// The constants leave out the 4 bytes of the signature, while the tables' offsets include them.
// These checks hold only each table's last row to its constant; the offsets of the rows before it
// have to be kept right by hand.
static_assert(fixed_end(LOCAL_FIELDS) == 4 + LOCAL_HEADER_FIXED);
static_assert(fixed_end(CENTRAL_FIELDS) == 4 + CENTRAL_HEADER_FIXED);
static_assert(fixed_end(END_FIELDS) == 4 + END_OF_CENTRAL_DIR_FIXED);
static_assert(fixed_end(ZIP64_END_FIELDS) == 4 + ZIP64_END_OF_CENTRAL_DIR_FIXED);
static_assert(fixed_end(DESCRIPTOR_16_FIELDS) == 4 + DATA_DESCRIPTOR_FIXED);
// The long form widens two sizes by 4 bytes each, hence the 8.
static_assert(fixed_end(DESCRIPTOR_24_FIELDS) == 4 + DATA_DESCRIPTOR_FIXED + 8);

// A record kind's table: its fixed fields, its variable parts, and what the kind adds after
// them (a descriptor's form), if anything.
template <class Record> struct RecordTable {
    const char *kind;
    std::span<const FixedField<Record>> fields;
    // Empty for a kind without variable parts; the loops over it then do nothing.
    std::span<const VariablePart<Record>> parts;
    // Null where the kind adds nothing. It is called after the parts and before "made_up".
    void (*after_fields)(JsonLine *line, const Record *rec);
};

// A field is made up when its bytes [begin, end) reach past the arrived ones; an empty part is
// not, since it has none.
bool made_up(uint64_t begin, uint64_t end, uint64_t arrived) {
    // Without the first test, an empty part behind the cut would count as lost: with 32 bytes
    // arrived, a 5-byte name is [30, 35) and made up, while an empty extra is [35, 35) and is not.
    // ARRIVED_WHOLE makes the second test false for every field.
    return end > begin && end > arrived;
}

// Walks the table a second time with the same test as write_fields, so that the names listed are
// exactly the members written as null. A change to how one of the two steps through the offsets
// has to be made in the other as well.
template <class Record>
void write_made_up(JsonLine *line, RecordTable<Record> table, const Record *rec, uint64_t arrived) {
    bool opened = false;
    // The array is opened by the first name only, so a record that arrived whole gets no "made_up"
    // member at all.
    const auto add = [&](const char *name) {
        if (!opened) json_begin_array(line, "made_up");
        opened = true;
        json_array_string(line, name);
    };
    // Ends the first loop at the end of the fixed part, which is where the parts start. For a
    // 16-byte descriptor of which 12 bytes arrived, cSize is [8, 12) and stays, and uSize is [12,
    // 16) and is listed.
    uint64_t at = 0;
    for (const FixedField<Record> &field : table.fields) {
        at = field.offset + field.size;
        if (made_up(field.offset, at, arrived)) add(field.name);
    }
    for (const VariablePart<Record> &part : table.parts) {
        const uint64_t begin = at;
        // The length is the record's own value, widened to 64 bits before it is added, so the sum
        // of a few 16-bit lengths cannot wrap.
        at += part.length(rec);
        if (made_up(begin, at, arrived)) add(part.name);
    }
    if (opened) json_end_array(line);
}

// A field the end of input made up is null: its bytes are filler, not the archive's.
template <class Record>
void write_fields(JsonLine *line, RecordTable<Record> table, const Record *rec, uint64_t arrived) {
    // Runs as in write_made_up: fixed offsets first, then each part's length added on.
    uint64_t at = 0;
    for (const FixedField<Record> &field : table.fields) {
        at = field.offset + field.size;
        if (made_up(field.offset, at, arrived)) {
            json_null(line, field.name);
        } else {
            json_number(line, field.name, field.value(rec));
        }
    }
    for (const VariablePart<Record> &part : table.parts) {
        const uint8_t *bytes = part.bytes(rec);
        const size_t n = part.length(rec);
        const uint64_t begin = at;
        at += n;
        // Tested before the bytes are used, so a part that is only partly there is null as a
        // whole, and no shortened name or comment passes for the real one.
        if (made_up(begin, at, arrived)) {
            json_null(line, part.name);
        } else if (part.form == PartForm::Hex) {
            json_hex(line, part.name, bytes, n);
        } else {
            json_bytes(line, part.name, bytes, n);
        }
    }
}

// Sets the order of the members: offset, kind, fields, the kind's own addition, then "made_up".
// The object is left open, since callers append their members to it before manifest_end_record.
template <class Record>
void write_record(JsonLine *line, uint64_t offset, RecordTable<Record> table, const Record *rec,
                  uint64_t arrived) {
    json_begin_object(line);
    json_number(line, "offset", offset);
    json_string(line, "record", table.kind);
    write_fields(line, table, rec, arrived);
    if (table.after_fields) table.after_fields(line, rec);
    write_made_up(line, table, rec, arrived);
}

// Decides both which descriptor table is used and which number "form" gets, so the two cannot
// disagree.
constexpr bool is_long_form(const DataDescriptor *rec) {
    return rec->form == DescriptorForm::Sizes64;
}

void write_descriptor_form(JsonLine *line, const DataDescriptor *rec) {
    // Gives 16, or 16 + 8 = 24. It is the size the form has on the wire, and is written in full
    // even where the input cut the descriptor short.
    json_number(line, "form", fixed_end(DESCRIPTOR_16_FIELDS) + (is_long_form(rec) ? 8 : 0));
}

// Indexed by the value of NameSource, so the strings must keep the order of its enumerators; a new
// one needs its string at the same place.
const char *const NAME_SOURCES[] = {"utf8_flag", "unicode_path", "valid_utf8", "cp437"};
// Indexed by the value of Verdict, under the same rule of order.
const char *const VERDICTS[] = {"ok", "wrong", "unchecked", "not_extracted", "cut", "skipped"};
// Indexed by the value of FindingKind, likewise.
const char *const FINDING_KINDS[] = {"named_not_found",   "not_named",       "differs",
                                     "overlaps",          "directory_count", "other_disk",
                                     "second_end_record", "link_refused"};
// Indexed by bit number in a differs mask: "name" is bit 0 and "uSize" bit 6.
const char *const DIFFERING_FIELDS[] = {"name",  "method", "encryption", "descriptor",
                                        "crc32", "cSize",  "uSize"};

// Turns the mask into names, lowest bit first: 0x12 has bits 1 and 4 set and gives
// ["method","crc32"]. A mask of 0 gives an empty array, so a caller that wants the member left out
// has to test for that first.
void write_differs(JsonLine *line, uint8_t differs) {
    json_begin_array(line, "differs");
    for (size_t bit = 0; bit < std::size(DIFFERING_FIELDS); bit++)
        if (differs & (1u << bit)) json_array_string(line, DIFFERING_FIELDS[bit]);
    json_end_array(line);
}

} // namespace

// clang-format off
void manifest_record(JsonLine *line, RecordKind kind, const RecordArea *record, uint64_t offset,
                     uint64_t arrived) {
    // The kind alone picks which member of the record area is read, so it must be the kind of the
    // record that stands there now.
    switch (kind) {
    case RecordKind::LocalHeader:
        return write_record<LocalFileHeader>(line, offset,
            {"local_header", LOCAL_FIELDS, LOCAL_PARTS, nullptr}, &record->local, arrived);
    case RecordKind::CentralHeader:
        return write_record<CentralDirHeader>(line, offset,
            {"central_header", CENTRAL_FIELDS, CENTRAL_PARTS, nullptr}, &record->central, arrived);
    case RecordKind::EndOfCentralDir:
        return write_record<EndOfCentralDir>(line, offset,
            {"end_of_central_dir", END_FIELDS, END_PARTS, nullptr}, &record->end, arrived);
    case RecordKind::Zip64EndOfCentralDir:
        return write_record<Zip64EndOfCentralDir>(line, offset,
            {"zip64_end_of_central_dir", ZIP64_END_FIELDS, {}, nullptr}, &record->zip64_end,
            arrived);
    case RecordKind::DataDescriptor:
        // Both tables have three rows, which gives the two spans the same type, as the conditional
        // operator needs. A row added to only one of them would not compile.
        return write_record<DataDescriptor>(line, offset,
            {"data_descriptor",
             is_long_form(&record->descriptor) ? std::span(DESCRIPTOR_24_FIELDS)
                                               : std::span(DESCRIPTOR_16_FIELDS),
             {}, write_descriptor_form}, &record->descriptor, arrived);
    }
}
// clang-format on

void manifest_end_record(JsonLine *line) {
    json_end_object_line(line);
}

void manifest_name(JsonLine *line, const uint8_t *text, size_t n, NameSource source) {
    json_text(line, "name_text", text, n);
    json_string(line, "name_source", NAME_SOURCES[static_cast<size_t>(source)]);
}

void manifest_rescue(JsonLine *line, uint64_t rescued_from) {
    json_string(line, "found_by", "rescue");
    json_number(line, "rescued_from", rescued_from);
}

void manifest_path(JsonLine *line, const char *path, size_t n, bool changed) {
    // A null path means no file, so n and changed are ignored, and "path_changed" cannot follow a
    // null.
    if (path == nullptr) return json_null(line, "path");
    json_text(line, "path", reinterpret_cast<const uint8_t *>(path), n);
    if (changed) json_bool(line, "path_changed", true);
}

void manifest_outcome(JsonLine *line, const EntryOutcome *outcome) {
    json_number(line, "written", outcome->written);
    // The other verdicts have no finished content for a checksum to speak of, so the member is
    // left out rather than written as a misleading number.
    if (outcome->verdict == Verdict::Ok || outcome->verdict == Verdict::Wrong ||
        outcome->verdict == Verdict::Unchecked)
        json_number(line, "crc32_computed", outcome->crc32_computed);
    json_string(line, "verdict", VERDICTS[static_cast<size_t>(outcome->verdict)]);
    if (outcome->verdict == Verdict::Wrong) {
        // A wrong password leaves nothing decoded to differ.
        if (outcome->crc32_differs || outcome->size_differs || outcome->code_differs) {
            json_begin_array(line, "differs");
            if (outcome->crc32_differs) json_array_string(line, "crc32");
            if (outcome->size_differs) json_array_string(line, "size");
            if (outcome->code_differs) json_array_string(line, "authentication_code");
            json_end_array(line);
        }
        // The stored values come after the array is closed, because members of the object cannot
        // be written inside it. Only the CRC-32 and the size have one; a differing authentication
        // code is named without its value.
        if (outcome->crc32_differs) json_number(line, "stored_crc32", outcome->stored_crc32);
        if (outcome->size_differs) json_number(line, "stored_size", outcome->stored_size);
    }
    if (outcome->why != nullptr) json_string(line, "why", outcome->why);
}

void manifest_encryption(JsonLine *line, const EntryEncryption *encryption) {
    static const char *const AES_KEYS[] = {"aes128", "aes192", "aes256"};
    switch (encryption->cipher) {
    case Cipher::None:
        // Writes nothing, so a plain entry is known by the absence of "encryption".
        return;
    case Cipher::ZipCrypto:
        return json_string(line, "encryption", "zipcrypto");
    case Cipher::Aes:
        // The strength must be 1 to 3 here, as it is used less one as the index: 1 gives "aes128"
        // and 3 gives "aes256".
        json_string(line, "encryption", AES_KEYS[encryption->aes_strength - 1]);
        return json_string(line, "aes_version", encryption->aes_version == 1 ? "ae-1" : "ae-2");
    case Cipher::Unsupported:
        return json_string(line, "encryption", "unsupported");
    }
}

void manifest_summary(JsonLine *line, const ManifestSummary *summary) {
    json_begin_object(line);
    json_bool(line, "summary", true);
    json_number(line, "input_end", summary->input_end);
    json_bool(line, "whole", summary->whole);
    json_number(line, "entries", summary->entries);
    json_number(line, "extracted", summary->extracted);
    json_number(line, "failed", summary->failed);
    json_number(line, "unchecked", summary->unchecked);
    json_number(line, "skipped", summary->skipped);
    // Left out at zero, as is the next count, while the other counts are written even when they
    // are 0.
    if (summary->rescued) json_number(line, "rescued", summary->rescued);
    if (summary->bytes_not_searched)
        json_number(line, "bytes_not_searched", summary->bytes_not_searched);
    json_number(line, "findings", summary->findings);
    json_number(line, "named_not_found", summary->named_not_found);
    json_number(line, "found_by_directory", summary->found_by_directory);
    // A shift of 0 is a real result, so a flag, not the value, tells it from having none. It is
    // written signed because it can be below 0.
    if (summary->has_shift) {
        json_signed(line, "shift", summary->shift);
    } else {
        json_null(line, "shift");
    }
    json_number(line, "status", summary->status);
    json_end_object_line(line);
}

void manifest_central_match(JsonLine *line, const CentralMatch *match) {
    // No match object and a match that found nothing both give a null "local_offset"; only the
    // second can go on to "differs".
    if (!match) {
        json_null(line, "local_offset");
        return;
    }
    if (match->found) {
        json_number(line, "local_offset", match->local_offset);
    } else {
        json_null(line, "local_offset");
    }
    // An empty mask leaves the member out, so its presence alone says that something differs.
    if (match->differs) write_differs(line, match->differs);
}

void manifest_finding(JsonLine *line, const Finding *f, const uint8_t *name) {
    json_begin_object(line);
    json_string(line, "record", "finding");
    json_string(line, "kind", FINDING_KINDS[static_cast<size_t>(f->kind)]);
    // Where a directory names an entry before the input's start (its head was cut), below 0.
    json_signed(line, "offset", static_cast<int64_t>(f->offset));
    // The members a to d are shared between kinds: a is written as the overlapped entry's offset,
    // the stated entry count or the disk number, depending on the kind. Whoever fills in a Finding
    // must follow the cases below.
    switch (f->kind) {
    case FindingKind::NamedNotFound:
    case FindingKind::Differs:
        json_number(line, "central_offset", f->central);
        // Without a name the member is left out, not null; the length comes from the finding, so
        // name must hold at least that many bytes.
        if (name) json_text(line, "name_text", name, f->name_length);
        if (f->kind == FindingKind::Differs) write_differs(line, f->differs);
        if (f->found_by_directory) json_string(line, "found_by", "directory");
        break;
    case FindingKind::Overlaps:
        json_number(line, "overlaps", f->a);
        break;
    case FindingKind::DirectoryCount:
        json_number(line, "entries_stated", f->a);
        json_number(line, "entries_seen", f->b);
        json_number(line, "size_stated", f->c);
        json_number(line, "size_seen", f->d);
        break;
    case FindingKind::OtherDisk:
        json_number(line, "disk", f->a);
        break;
    case FindingKind::LinkRefused:
        json_string(line, "why", f->why);
        break;
    // These two say everything with their kind and offset; they go straight to the closing of the
    // line.
    case FindingKind::NotNamed:
    case FindingKind::SecondEndRecord:
        break;
    }
    json_end_object_line(line);
}

// Writes a complete line, so it must not be called while a record's object is still open in the
// same JsonLine. Each offset belongs to the path that follows it in the argument list.
void manifest_exchange(JsonLine *line, uint64_t offset, const char *path, size_t n,
                       uint64_t other_offset, const char *other_path, size_t other_n) {
    json_begin_object(line);
    json_string(line, "record", "exchange");
    json_number(line, "offset", offset);
    json_text(line, "path", reinterpret_cast<const uint8_t *>(path), n);
    json_number(line, "other_offset", other_offset);
    json_text(line, "other_path", reinterpret_cast<const uint8_t *>(other_path), other_n);
    json_end_object_line(line);
}
