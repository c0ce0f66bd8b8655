// The record readers: each kind's fields and buffers, how many bytes each takes, and the values
// a record gets when the input ends inside it.
#include "support/feeder.h"
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <string>

#include <vector>

namespace {

// Builds records with the zip builder, feeds them in chunks through one reader, and checks the
// fields, the padding of the buffers and the exact place where the reader stopped. A test calls
// read_record, which sets the kind and runs body_reads_one_record; the result stays in
// test_context.record. The body is a plain function, so the kind, the open entry and the
// measurements pass through namespace-scope variables. For a descriptor, open_entry must be set
// before the call when its form matters. Later tests cut or split the same records at many places
// to pin down what a reader makes of missing bytes.
enum class Kind { Local, Central, End, Zip64End, Descriptor };
Kind kind;
int32_t byte_after;
OpenEntry open_entry; // what the walk would know when a descriptor comes
uint64_t bytes_taken; // by the reader, after the four signature bytes

// Takes the four signature bytes as the scanner would, then reads one record.
void body_reads_one_record(StreamContext *c) {
    // The readers start after the signature, so these four pulls must come first; without them
    // each field would be read four bytes too early.
    for (int i = 0; i < 4; i++)
        get_byte(c);
    RecordArea &r = c->record;
    if (kind == Kind::Local) read_local_header(&r.local, c);
    if (kind == Kind::Central) read_central_header(&r.central, c);
    if (kind == Kind::End) read_end_of_central_dir(&r.end, c);
    if (kind == Kind::Zip64End) read_zip64_end_of_central_dir(&r.zip64_end, c);
    if (kind == Kind::Descriptor) read_data_descriptor(&r.descriptor, c, &open_entry);
    // Taken before the next pull, which would move the position on by one.
    bytes_taken = stream_position(c) - 4;
    // One pull beyond the record shows where the reader stopped: it gives the byte placed after
    // the record, or -1 at the end of the input.
    byte_after = get_byte(c);
    coro_yield(c, YIELD_DONE);
}

// Returns a reference into test_context, so the next feed overwrites what it refers to. Copy
// values that must outlive another read. A smaller chunk cuts the same stream into more blocks
// without changing its bytes.
const RecordArea &read_record(Kind k, const Bytes &stream, size_t chunk = IN_BUF_SIZE) {
    kind = k;
    // A descriptor read keeps the entry the caller has set, because the form depends on it. Other
    // kinds clear it, so no entry lingers from an earlier case.
    if (k != Kind::Descriptor) open_entry = {};
    feed(body_reads_one_record, chunked(stream, chunk));
    return test_context.record;
}

// The field, then filler up to its length, then zeros to the end of the buffer.
::testing::AssertionResult holds(const uint8_t *buffer, const Bytes &field, size_t length = 0,
                                 uint8_t filler = 0xFF) {
    // A length of 0, the default, means that the field arrived whole. A larger one, as in
    // holds(name, "abc", 8), asks for three bytes of text and five of filler.
    length = std::max(length, field.size());
    for (size_t i = 0; i < FIELD_BUF_SIZE; i++) {
        uint8_t want = i < field.size() ? field[i] : i < length ? filler : 0;
        // Stops at the first wrong byte and prints it as a number, since a uint8_t would be
        // streamed as a character.
        if (buffer[i] != want)
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(buffer[i]) << ", not " << int(want);
    }
    return ::testing::AssertionSuccess();
}

// Placed right after a record, so that reading one byte too many or too few shows in byte_after.
// It differs from the 0xFF filler, so it can't be mistaken for a missing byte.
const Bytes marker = {0xEE};

TEST(Readers, LocalHeaderTakesItsFieldsNameAndExtra) {
    Bytes rec = local_header()
                    .vers(63)
                    .flags(8)
                    .method(96)
                    .time(0x6B2A)
                    .date(0x4E46)
                    .crc(0x1C291CA3)
                    .csize(4096)
                    .usize(6144)
                    .name("a.txt")
                    .bytes();
    // Blocks of 1 and 3 bytes force fields to straddle refills; the largest delivers the record in
    // one piece.
    for (size_t chunk : {size_t{65536}, size_t{1}, size_t{3}}) {
        const LocalFileHeader &h = read_record(Kind::Local, cat({rec, marker}), chunk).local;
        SCOPED_TRACE(chunk);
        EXPECT_EQ(h.signature, 0x04034B50u);
        EXPECT_EQ(h.vers, 63);
        EXPECT_EQ(h.flags, 8);
        EXPECT_EQ(h.method, 96);
        EXPECT_EQ(h.FileTime, 0x6B2A);
        EXPECT_EQ(h.FileDate, 0x4E46);
        EXPECT_EQ(h.crc32, 0x1C291CA3u);
        EXPECT_EQ(h.cSize, 4096u);
        EXPECT_EQ(h.uSize, 6144u);
        EXPECT_EQ(h.l_name, 5);
        EXPECT_EQ(h.l_extra, 0);
        EXPECT_TRUE(holds(h.name, text("a.txt")));
        EXPECT_TRUE(holds(h.extra, {}));
        EXPECT_EQ(byte_after, 0xEE); // 26 + 5 bytes after the signature, not one more
    }
}

// The three variable parts follow the fixed fields in the order name, extra, comment. Their
// lengths 8, 4 and 3 differ, so a mixed-up order would show in the buffers.
TEST(Readers, CentralHeaderTakesNameExtraAndComment) {
    Bytes rec = central_header()
                    .made_by(0x031E)
                    .method(94)
                    .crc(7)
                    .csize(0xFFFFFFFF)
                    .usize(9)
                    .disk(2)
                    .internal(1)
                    .external(0x81A40000)
                    .offset(0x1234)
                    .name("dir/file")
                    .extra({1, 2, 3, 4})
                    .comment("hey")
                    .bytes();
    const CentralDirHeader &h = read_record(Kind::Central, cat({rec, marker})).central;
    EXPECT_EQ(h.signature, 0x02014B50u);
    EXPECT_EQ(h.versMadeBy, 0x031E);
    EXPECT_EQ(h.method, 94);
    EXPECT_EQ(h.crc32, 7u);
    // The value 0xFFFFFFFF is kept as it was stored; the reader does not replace it with anything
    // from the extra field.
    EXPECT_EQ(h.cSize, 0xFFFFFFFFu);
    EXPECT_EQ(h.uSize, 9u);
    EXPECT_EQ(h.l_name, 8);
    EXPECT_EQ(h.l_extra, 4);
    EXPECT_EQ(h.l_comment, 3);
    EXPECT_EQ(h.DiskNumberStart, 2);
    EXPECT_EQ(h.InternalAttr, 1);
    EXPECT_EQ(h.ExternalAttr, 0x81A40000u);
    EXPECT_EQ(h.LocalHeaderOffset, 0x1234u);
    EXPECT_TRUE(holds(h.name, text("dir/file")));
    EXPECT_TRUE(holds(h.extra, {1, 2, 3, 4}));
    EXPECT_TRUE(holds(h.comment, text("hey")));
    EXPECT_EQ(byte_after, 0xEE); // 42 + 15 bytes
}

TEST(Readers, EndOfCentralDirTakesItsComment) {
    // The empty comment checks that the reader takes nothing after the fixed fields, the longer
    // one that it takes exactly l_comment bytes.
    for (const char *comment : {"", "ten bytes!"}) {
        Bytes rec = end_of_central_dir()
                        .disk(1)
                        .start_disk(2)
                        .entries_on_disk(3)
                        .entries(4)
                        .dir_size(108)
                        .dir_offset(0x1061)
                        .comment(comment)
                        .bytes();
        const EndOfCentralDir &e = read_record(Kind::End, cat({rec, marker})).end;
        EXPECT_EQ(e.signature, 0x06054B50u);
        EXPECT_EQ(e.DiskNumber, 1);
        EXPECT_EQ(e.StartDiskNumber, 2);
        EXPECT_EQ(e.EntriesOnDisk, 3);
        EXPECT_EQ(e.EntriesInDirectory, 4);
        EXPECT_EQ(e.DirSize, 108u);
        EXPECT_EQ(e.DirOffset, 0x1061u);
        EXPECT_EQ(e.l_comment, std::strlen(comment));
        EXPECT_TRUE(holds(e.comment, text(comment)));
        EXPECT_EQ(byte_after, 0xEE);
    }
}

TEST(Readers, DataDescriptorTakesTwelveBytes) {
    Bytes rec = data_descriptor().crc(0x3610A686).csize(5).usize(5).bytes();
    // The descriptor is followed by the first two bytes of another signature, which must stay in
    // the stream for the scanner.
    const DataDescriptor &d = read_record(Kind::Descriptor, cat({rec, {0x50, 0x4B}})).descriptor;
    EXPECT_EQ(d.signature, 0x08074B50u);
    EXPECT_EQ(d.crc32, 0x3610A686u);
    EXPECT_EQ(d.cSize, 5u);
    EXPECT_EQ(d.uSize, 5u);
    EXPECT_EQ(byte_after, 0x50);
}

TEST(Readers, Zip64EndTakesItsFixedFieldsAndLeavesItsExtensibleDataToTheScan) {
    Bytes rec = zip64_end_of_central_dir()
                    .disk(1)
                    .start_disk(2)
                    .entries_on_disk(70000)
                    .entries(0x100000001)
                    .dir_size(0x123456789)
                    .dir_offset(0xFEDCBA987)
                    .extensible({0xEE})
                    .bytes();
    const Zip64EndOfCentralDir &e = read_record(Kind::Zip64End, rec).zip64_end;
    EXPECT_EQ(e.signature, 0x06064B50u);
    // RecordSize leaves out the signature and the size field itself: 44 bytes of fixed fields plus
    // 1 byte of extensible data.
    EXPECT_EQ(e.RecordSize, 45u);
    EXPECT_EQ(e.versMadeBy, 45);
    EXPECT_EQ(e.vers, 45);
    EXPECT_EQ(e.DiskNumber, 1u);
    EXPECT_EQ(e.StartDiskNumber, 2u);
    EXPECT_EQ(e.EntriesOnDisk, 70000u);
    // This count, the size and the offset exceed 32 bits, so a reader that dropped the upper half
    // would fail here.
    EXPECT_EQ(e.EntriesInDirectory, 0x100000001u);
    EXPECT_EQ(e.DirSize, 0x123456789u);
    EXPECT_EQ(e.DirOffset, 0xFEDCBA987u);
    // The single extensible byte comes next in the stream, so the reader stopped after the fixed
    // fields although RecordSize counts one byte more.
    EXPECT_EQ(byte_after, 0xEE);
}

// A descriptor's form, from the open entry's byte count n (the distance from the end of its
// local header to the descriptor's signature, here at stream position 0) and the bytes: crc32,
// A, B, and what follows. Bytes looked at after the descriptor are left in the stream, however
// the input is cut into blocks.
TEST(Readers, DataDescriptorFormFollowsTheEntrysByteCountAndTheBytesAfterIt) {
    constexpr uint64_t G4 = uint64_t{1} << 32;
    const OpenEntry none = {false, false, 0};
    // The descriptor's signature is at position 0, so the header has to end at 0 - n. That wraps
    // in unsigned arithmetic, and the distance 0 - (0 - n) wraps back to n.
    auto open = [](uint64_t n, bool zip64 = false) { return OpenEntry{true, zip64, 0 - n}; };
    const Bytes local = {0x50, 0x4B, 0x03, 0x04};
    const Bytes zip64_end = {0x50, 0x4B, 0x06, 0x06};
    const Bytes central = {0x50, 0x4B, 0x01, 0x02};
    const Bytes nine = {9, 0, 0, 0};
    const Bytes zero = {0, 0, 0, 0};
    struct Case {
        const char *what;
        OpenEntry entry;
        // Offsets such as +16 in the case names count from the signature, so +16 is index 12 in
        // this member.
        Bytes stream; // after the signature
        DescriptorForm form;
        uint64_t cSize, uSize;
        uint64_t taken;
    };
    // Lays out the crc 0x11223344, then A and B, then the given bytes. The closing marker is left
    // out where the input has to end early.
    auto fields = [](uint32_t a, uint32_t b, const Bytes &more = {}, bool then_marker = true) {
        Bytes rec = {0x44, 0x33, 0x22, 0x11};
        put32(rec, a), put32(rec, b);
        return cat({rec, more, then_marker ? marker : Bytes{}});
    };
    // In the case with signatures at +16 and +24, the first is really the low half of a 64-bit
    // uSize, and the record that follows begins at +24.
    const uint64_t sig_as_usize = 0x04034B50; // a uSize whose low word reads as a signature
    // With A = 5 and B = 0 the bytes fit both forms: a 32-bit cSize of 5 with uSize 0, or the low
    // and high halves of a 64-bit cSize of 5. What stands at +16 and +24 then decides. When A is 5
    // and B is 1, an entry of 2^32 + 5 bytes settles the 64-bit form without a look-ahead.
    const Case cases[] = {
        {"no open entry", none, fields(5, 0, nine), DescriptorForm::Sizes32, 5, 0, 12},
        {"A is n, B not 0", open(5), fields(5, 7), DescriptorForm::Sizes32, 5, 7, 12},
        {"A is not n", open(6), fields(5, 0, nine), DescriptorForm::Sizes32, 5, 0, 12},
        {"A + B * 2^32 is n", open(G4 + 5), fields(5, 1, cat({nine, {1, 0, 0, 0}})),
         DescriptorForm::Sizes64, G4 + 5, G4 + 9, 20},
        {"B is 0 after a ZIP64 block", open(5, true), fields(5, 0, cat({nine, zero})),
         DescriptorForm::Sizes64, 5, 9, 20},
        // The look-ahead: A is n, B is 0, no ZIP64 block.
        {"+16 not a signature", open(5), fields(5, 0, cat({nine, zero, local})),
         DescriptorForm::Sizes64, 5, 9, 20},
        {"+16 a signature, +24 not", open(5), fields(5, 0, cat({local, zero, nine})),
         DescriptorForm::Sizes32, 5, 0, 12},
        {"+16 a ZIP64 end, +24 not", open(5), fields(5, 0, cat({zip64_end, zero, nine})),
         DescriptorForm::Sizes32, 5, 0, 12},
        {"+16 and +24 signatures", open(5), fields(5, 0, cat({local, zero, central})),
         DescriptorForm::Sizes64, 5, sig_as_usize, 20},
        {"+16 a signature, the input ends before +28", open(5),
         fields(5, 0, cat({local, zero}), false), DescriptorForm::Sizes32, 5, 0, 12},
        {"empty entry, a record follows", open(0), fields(0, 0, cat({local, zero, nine})),
         DescriptorForm::Sizes32, 0, 0, 12},
    };
    for (const Case &c : cases) {
        const Bytes &stream = c.stream;
        // Blocks of 13, 17 and 21 bytes end their first block one byte into the words at +12, +16
        // and +20, so the bytes that decide the form arrive in pieces.
        for (size_t chunk :
             {IN_BUF_SIZE, size_t{1}, size_t{3}, size_t{13}, size_t{17}, size_t{21}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", blocks of " << chunk);
            // Has to precede read_record, which keeps this entry for a descriptor.
            open_entry = c.entry;
            const DataDescriptor &d =
                read_record(Kind::Descriptor, cat({{0x50, 0x4B, 7, 8}, stream}), chunk).descriptor;
            EXPECT_EQ(d.form, c.form);
            // Only the case where the end of the input settled the form is not whole. Building a
            // std::string makes this a comparison of text and not of pointers.
            EXPECT_EQ(d.whole, c.what != std::string("+16 a signature, the input ends before +28"));
            EXPECT_EQ(d.crc32, 0x11223344u);
            EXPECT_EQ(d.cSize, c.cSize);
            EXPECT_EQ(d.uSize, c.uSize);
            EXPECT_EQ(bytes_taken, c.taken);
            // Both taken and stream leave out the signature, so taken indexes the first byte after
            // the descriptor. After a 12-byte descriptor followed by nine, that byte is 9,
            // although the look-ahead has already seen it.
            EXPECT_EQ(byte_after, c.taken < stream.size() ? stream[c.taken] : -1);
        }
    }
}

// The sixteen bytes in rec are the signature, crc, A = 5 and B = 0, with an entry of 5 bytes, so
// the form depends on what follows. A cut at 18 leaves too little to judge by: the 16-byte form is
// chosen and the 9 stays in the stream. A cut at 22 shows a first word that begins no signature,
// so the 24-byte form is chosen and its last two bytes read as 0xFF.
TEST(Readers, DataDescriptorCutShortReadsItsMissingBytesAsFF) {
    const OpenEntry small = {true, false, 0 - uint64_t{5}};
    Bytes rec = {0x50, 0x4B, 7, 8, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        size_t cut;
        OpenEntry entry;
        DescriptorForm form;
        uint64_t uSize;
        int32_t byte_after;
        // Differs from whole: with a cut at 16 the chosen form is complete, so in_cut is false,
        // yet the end picked that form, so whole is false too.
        bool in_cut; // the input ended inside the form chosen
        bool whole;  // neither cut nor given its form by the end: its fields hold what was stored
    };
    // With a ZIP64 block the form is fixed as 24 bytes, so a cut at 21 leaves five bytes of uSize,
    // 9 0 0 0 0, and three of filler: 0xFFFFFF0000000009.
    const Case cases[] = {
        // Within +16..+20, or right after B: the end picked the 16-byte form.
        {16 + 2, small, DescriptorForm::Sizes32, 0, 9, false, false},
        {16, small, DescriptorForm::Sizes32, 0, -1, false, false},
        {16 + 5,
         {true, true, 0 - uint64_t{5}},
         DescriptorForm::Sizes64,
         0xFFFFFF0000000009,
         -1,
         true,
         false},
        // Within +20..+28, after bytes that begin no signature: the 24-byte form, cut short.
        {16 + 6, small, DescriptorForm::Sizes64, 0xFFFF000000000009, -1, true, false},
        {12, small, DescriptorForm::Sizes32, 0xFFFFFFFF, -1, true, false}, // inside B
        {16 + 8, small, DescriptorForm::Sizes64, 9, -1, false, true},      // 24 bytes, all there
    };
    for (const Case &c : cases) {
        Bytes stream = cat({rec, {9, 0, 0, 0, 0, 0, 0, 0}});
        // The cut counts from the signature, so 12 ends the input right after A and leaves no byte
        // of B.
        stream.resize(c.cut);
        open_entry = c.entry;
        const DataDescriptor &d = read_record(Kind::Descriptor, stream).descriptor;
        EXPECT_EQ(d.form, c.form) << c.cut;
        EXPECT_EQ(d.cSize, 5u) << c.cut;
        EXPECT_EQ(d.uSize, c.uSize) << c.cut;
        EXPECT_EQ(byte_after, c.byte_after) << c.cut;
        // The body pulls once more after the reader, which meets the end in several of these
        // cases. That pull must not set in_cut: with 24 bytes all present it stays false although
        // byte_after is -1.
        EXPECT_EQ(test_context.in_cut, c.in_cut) << c.cut;
        EXPECT_EQ(d.whole, c.whole) << c.cut;
    }
}

TEST(Readers, LocalHeaderCutAfterMethod) {
    Bytes rec = local_header().method(96).name("x").bytes();
    // Ten bytes are the signature, vers, flags and method, so the cut falls exactly between two
    // fields.
    rec.resize(10);
    const LocalFileHeader &h = read_record(Kind::Local, rec).local;
    EXPECT_EQ(h.method, 96);
    EXPECT_EQ(h.FileTime, 0xFFFF);
    EXPECT_EQ(h.FileDate, 0xFFFF);
    EXPECT_EQ(h.crc32, 0xFFFFFFFFu);
    EXPECT_EQ(h.cSize, 0xFFFFFFFFu);
    EXPECT_EQ(h.uSize, 0xFFFFFFFFu);
    EXPECT_EQ(h.l_name, 0xFFFF);
    EXPECT_EQ(h.l_extra, 0xFFFF);
    // The missing length reads as 0xFFFF, so the reader goes on to fill 65535 name bytes with
    // 0xFF, and the extra field likewise.
    EXPECT_TRUE(holds(h.name, {}, 65535));
    EXPECT_TRUE(holds(h.extra, {}, 65535));
    EXPECT_EQ(byte_after, -1);
}

TEST(Readers, LocalHeaderCutInsideItsName) {
    Bytes rec = local_header().name("abcdefgh").extra({9, 9, 9}).bytes();
    // The fixed part with its signature is 30 bytes, so both lengths are known and three letters
    // of the name arrive. The name is filled up to its stored length 8, the extra field up to 3.
    rec.resize(30 + 3);
    const LocalFileHeader &h = read_record(Kind::Local, rec).local;
    EXPECT_EQ(h.l_name, 8);
    EXPECT_EQ(h.l_extra, 3);
    EXPECT_TRUE(holds(h.name, text("abc"), 8));
    EXPECT_TRUE(holds(h.extra, {}, 3));
}

TEST(Readers, DataDescriptorCutInsideItsCrc) {
    Bytes rec = data_descriptor().crc(0x3610A686).bytes();
    // Two bytes of the crc remain, 86 and A6. They form its low half, and the missing high half
    // reads as FFFF.
    rec.resize(6);
    const DataDescriptor &d = read_record(Kind::Descriptor, rec).descriptor;
    EXPECT_EQ(d.crc32, 0xFFFFA686u);
    EXPECT_EQ(d.cSize, 0xFFFFFFFFu);
    EXPECT_EQ(d.uSize, 0xFFFFFFFFu);
}

TEST(Readers, NamesKeepEveryByteAndAShortNameLeavesNoTraceOfALongOne) {
    // Holds a zero byte, a line feed and the four bytes of a local header signature. Inside a name
    // these are plain data and must neither end it nor start a new record.
    Bytes odd = {'a', 0x00, 0x0A, 0x50, 0x4B, 0x03, 0x04, 0xFF};
    // Leaves a 300-byte name and a comment in the record area, so the shorter fields read next
    // have something to clear away.
    read_record(Kind::Central, central_header().name(std::string(300, 'L')).comment("c").bytes());
    const LocalFileHeader &h = read_record(Kind::Local, local_header().name(odd).bytes()).local;
    EXPECT_TRUE(holds(h.name, odd));
    read_record(Kind::End, end_of_central_dir().comment("s").bytes());
    EXPECT_TRUE(holds(test_context.record.end.comment, text("s")));
}

// Every fixed field of the record, in wire order, as the reader left it.
std::vector<uint64_t> fixed_fields(Kind k, const RecordArea &r) {
    // The fields are widened to 64 bits so that records of different kinds can be compared as
    // plain lists. Names, extra fields and comments are left out.
    if (k == Kind::Local) {
        const LocalFileHeader &h = r.local;
        return {h.signature, h.vers,  h.flags, h.method, h.FileTime, h.FileDate,
                h.crc32,     h.cSize, h.uSize, h.l_name, h.l_extra};
    }
    if (k == Kind::Central) {
        const CentralDirHeader &h = r.central;
        return {h.signature,    h.versMadeBy,       h.vers,      h.flags,           h.method,
                h.FileTime,     h.FileDate,         h.crc32,     h.cSize,           h.uSize,
                h.l_name,       h.l_extra,          h.l_comment, h.DiskNumberStart, h.InternalAttr,
                h.ExternalAttr, h.LocalHeaderOffset};
    }
    if (k == Kind::End) {
        const EndOfCentralDir &e = r.end;
        return {e.signature,          e.DiskNumber, e.StartDiskNumber, e.EntriesOnDisk,
                e.EntriesInDirectory, e.DirSize,    e.DirOffset,       e.l_comment};
    }
    if (k == Kind::Zip64End) {
        const Zip64EndOfCentralDir &e = r.zip64_end;
        return {e.signature,       e.RecordSize,    e.versMadeBy,         e.vers,    e.DiskNumber,
                e.StartDiskNumber, e.EntriesOnDisk, e.EntriesInDirectory, e.DirSize, e.DirOffset};
    }
    // The form and whole members are not listed, so a comparison of descriptors covers only the
    // values read from the input.
    const DataDescriptor &d = r.descriptor;
    return {d.signature, d.crc32, d.cSize, d.uSize};
}

// Takes the chunks as given, so a caller decides exactly where a block ends. The entry is cleared
// even for a descriptor, which is therefore read in its 12-byte form. The result is a copy and
// survives the next feed.
std::vector<uint64_t> fixed_fields_read(Kind k, const std::vector<Bytes> &chunks) {
    kind = k;
    open_entry = {};
    feed(body_reads_one_record, chunks);
    return fixed_fields(k, test_context.record);
}

// The fixed fields are taken in one block when the input window holds them all, and by pulls
// otherwise: both give the same record wherever the window ends, and a record cut short reads
// as if each missing byte were 0xFF.
TEST(Readers, FixedFieldsReadAlikeWhereverTheWindowEndsOrTheInputStops) {
    struct Case {
        Kind kind;
        Bytes record;
        // Bytes of fixed fields after the signature. It bounds the splits and cuts below, so it
        // must match what the reader takes before any name or comment.
        size_t fixed;
    };
    // The field bytes count upwards within each record, so a byte that is lost, repeated or
    // swapped at a block end changes at least one field.
    const Case cases[] = {
        {Kind::Local,
         local_header()
             .vers(0x0102)
             .flags(0x0304)
             .method(0x0506)
             .time(0x0708)
             .date(0x090A)
             .crc(0x0B0C0D0E)
             .csize(0x0F101112)
             .usize(0x13141516)
             .name("nm")
             .extra({1})
             .bytes(),
         26},
        {Kind::Central,
         central_header()
             .made_by(0x0102)
             .method(0x0304)
             .crc(0x05060708)
             .csize(0x090A0B0C)
             .usize(0x0D0E0F10)
             .disk(0x1112)
             .internal(0x1314)
             .external(0x15161718)
             .offset(0x191A1B1C)
             .name("nm")
             .extra({1})
             .comment("c")
             .bytes(),
         42},
        {Kind::End,
         end_of_central_dir()
             .disk(0x0102)
             .start_disk(0x0304)
             .entries_on_disk(0x0506)
             .entries(0x0708)
             .dir_size(0x090A0B0C)
             .dir_offset(0x0D0E0F10)
             .comment("c")
             .bytes(),
         18},
        {Kind::Zip64End,
         zip64_end_of_central_dir()
             .disk(0x01020304)
             .start_disk(0x05060708)
             .entries_on_disk(0x090A0B0C0D0E0F10)
             .entries(0x1112131415161718)
             .dir_size(0x191A1B1C1D1E1F20)
             .dir_offset(0x2122232425262728)
             .bytes(),
         52},
        {Kind::Descriptor,
         data_descriptor().crc(0x01020304).csize(0x05060708).usize(0x090A0B0C).bytes(), 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixed);
        // The record fed as one chunk is the reference for the splits.
        const std::vector<uint64_t> whole = fixed_fields_read(c.kind, {c.record});
        // Splits begin at 1, inside the signature, and go on to one byte before the end of the
        // fixed fields, so each boundary within a field is tried.
        for (size_t split = 1; split < 4 + c.fixed; split++) {
            Bytes head(c.record.begin(), c.record.begin() + split);
            Bytes tail(c.record.begin() + split, c.record.end());
            EXPECT_EQ(fixed_fields_read(c.kind, {head, tail}), whole) << "split at " << split;
        }
        // Cuts begin at 4, where no field byte is left at all, and end one byte short of the
        // complete fixed part.
        for (size_t cut = 4; cut < 4 + c.fixed; cut++) {
            Bytes cut_short(c.record.begin(), c.record.begin() + cut);
            Bytes filled = cut_short;
            // The comparison record has the missing bytes written out as 0xFF. For a local header
            // cut at 10, it gets twenty of them, up to 4 + 26.
            filled.resize(4 + c.fixed, 0xFF);
            EXPECT_EQ(fixed_fields_read(c.kind, {cut_short}), fixed_fields_read(c.kind, {filled}))
                << "cut at " << cut;
        }
    }
}

} // namespace
