// The plausible-header test: the headers real writers make, and damaged or junk ones, each with
// its answer and why; and that a header cut short is "cannot tell yet" or its whole answer. The
// same rules over central headers, and which records the scan takes where no length is believed.
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using P = HeaderPlausibility;

// Pins the answers of the local and central header plausibility checks, and the rule for which
// records are taken where no length is believed. cases() builds local headers with their expected
// answers for two tests: one hands over each header whole, the other every prefix of it, so a new
// row is checked both ways. Central headers have their own table, and each is also tried one byte
// short of its name's end. The last table asks taken_where_unproven about a record's kind, its
// plausibility and the kind of the latest record.
constexpr uint32_t MARK = 0xFFFFFFFF;

// One row: the text that names it in a failure's trace, the header's bytes, and the answer due
// when all of them are given.
struct Case {
    const char *what;
    Bytes header;
    P answer;
};

// Takes the bytes by value, so the caller's header stays as built. The offset is not checked and
// must lie inside the header. It reaches damage the builder's setters are not used for here: byte
// 3 of a local signature set to 5 turns 50 4B 03 04 into 50 4B 03 05.
Bytes with_byte(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// Zero bytes for an extra field that holds no block: the three used below are fewer than a block's
// 4-byte head, and the header must still be plausible.
Bytes padding(size_t n) {
    return Bytes(n, 0);
}

// The ZIP64 block with both sizes, as writers put it in a local header.
const Bytes ZIP64_BOTH = zip64_block({5000000000, 4000000000});

// The rows set limits from both sides. In the version's low byte 10 and 63 pass, 9 and 64 do not;
// the high byte is the host, so 0x0314 is host 3 with version 20, and 0x1414 is refused for host
// 20. Stored data must have equal sizes unless encrypted, as with 112 = 100 + 12. A size of MARK
// needs 8 bytes in a ZIP64 block, so one value is enough for cSize alone but too little when both
// sizes are MARK. When adding a refused row, keep its other fields acceptable, or another rule may
// give the answer.
std::vector<Case> cases() {
    return {
        // Headers as their writers make them.
        {"a deflated file with time blocks",
         local_header()
             .method(8)
             .crc(0x1234ABCD)
             .csize(90)
             .usize(300)
             .name("docs/a.txt")
             .extra(cat({extra_block(0x5455, {3, 1, 2, 3, 4}), extra_block(0x7875, {1, 4, 0})}))
             .bytes(),
         P::Plausible},
        {"a folder", local_header().vers(10).name("docs/").bytes(), P::Plausible},
        {"an empty file, deflated into two bytes",
         local_header().method(8).csize(2).name("nothing").bytes(), P::Plausible},
        {"streamed: sizes and CRC-32 after the data, UTF-8 name",
         local_header()
             .flags(0x0808)
             .method(8)
             .name("caf\xc3\xa9")
             .extra(extra_block(0xCAFE, {}))
             .bytes(),
         P::Plausible},
        {"streamed, with the CRC-32 and sizes written here too",
         local_header().flags(0x0008).method(8).crc(7).csize(90).usize(300).name("a").bytes(),
         P::Plausible},
        {"streamed and stored, sizes 0", local_header().vers(10).flags(0x0008).name("s").bytes(),
         P::Plausible},
        {"ZIP64 block with both sizes",
         local_header()
             .vers(45)
             .crc(9)
             .method(8)
             .csize(MARK)
             .usize(MARK)
             .name("big")
             .extra(ZIP64_BOTH)
             .bytes(),
         P::Plausible},
        {"streamed ZIP64, sizes to come in the block",
         local_header()
             .vers(45)
             .flags(0x0008)
             .method(8)
             .csize(MARK)
             .usize(MARK)
             .name("-")
             .extra(zip64_block({0, 0}))
             .bytes(),
         P::Plausible},
        {"only cSize in the block",
         local_header()
             .crc(1)
             .method(8)
             .csize(MARK)
             .usize(9)
             .name("c")
             .extra(zip64_block({5000000000}))
             .bytes(),
         P::Plausible},
        {"stored, ZipCrypto: 12 bytes more than the file",
         local_header().vers(20).flags(0x0001).crc(5).csize(112).usize(100).name("secret").bytes(),
         P::Plausible},
        {"AES, method 99, its block in the extra field",
         local_header()
             .vers(51)
             .flags(0x0001)
             .method(99)
             .csize(130)
             .usize(100)
             .crc(0)
             .name("aes")
             .extra(extra_block(0x9901, {2, 0, 'A', 'E', 3, 8, 0}))
             .bytes(),
         P::Plausible},
        {"strong encryption with bit 0",
         local_header()
             .vers(50)
             .flags(0x0041)
             .method(8)
             .crc(3)
             .csize(80)
             .usize(70)
             .name("x")
             .bytes(),
         P::Plausible},
        {"a masked header: central directory encrypted",
         local_header().vers(62).flags(0x2041).method(8).name("00000001").bytes(), P::Plausible},
        {"LZMA with an end marker",
         local_header()
             .vers(63)
             .flags(0x0002)
             .method(14)
             .crc(1)
             .csize(40)
             .usize(50)
             .name("l")
             .bytes(),
         P::Plausible},
        {"bzip2", local_header().vers(46).method(12).crc(1).csize(40).usize(50).name("b").bytes(),
         P::Plausible},
        {"Zstandard under its early number 20",
         local_header().vers(63).method(20).crc(1).csize(40).usize(50).name("z").bytes(),
         P::Plausible},
        {"a Unix host in the version's high byte",
         local_header().vers(0x0314).method(8).crc(1).csize(4).usize(5).name("u").bytes(),
         P::Plausible},
        {"aligned with zero bytes of padding",
         local_header()
             .vers(10)
             .crc(1)
             .csize(5)
             .usize(5)
             .name("lib/a.so")
             .extra(padding(3))
             .bytes(),
         P::Plausible},

        // Damaged or junk.
        {"a central header's signature", with_byte(local_header().name("a").bytes(), 2, 1),
         P::Implausible},
        {"a signature wrong in its last byte", with_byte(local_header().name("a").bytes(), 3, 5),
         P::Implausible},
        {"version needed 6.4, past the latest", local_header().vers(64).name("a").bytes(),
         P::Implausible},
        {"version needed 0.9, before the earliest", local_header().vers(9).name("a").bytes(),
         P::Implausible},
        {"every fixed field 0: a run of zeros", local_header().vers(0).name("ab").bytes(),
         P::Implausible},
        {"version needed on host 20, which no one is",
         local_header().vers(0x1414).name("a").bytes(), P::Implausible},
        {"unused flag bit 7", local_header().flags(0x0080).name("a").bytes(), P::Implausible},
        {"unused flag bit 10", local_header().flags(0x0400).name("a").bytes(), P::Implausible},
        {"reserved flag bit 12", local_header().flags(0x1000).name("a").bytes(), P::Implausible},
        {"reserved flag bit 15", local_header().flags(0x8000).name("a").bytes(), P::Implausible},
        {"strong encryption without bit 0", local_header().flags(0x0040).name("a").bytes(),
         P::Implausible},
        {"reserved method 7", local_header().method(7).name("a").bytes(), P::Implausible},
        {"reserved method 17", local_header().method(17).name("a").bytes(), P::Implausible},
        {"method 21, unregistered", local_header().method(21).name("a").bytes(), P::Implausible},
        {"method 92, unregistered", local_header().method(92).name("a").bytes(), P::Implausible},
        {"method 100, past the registry", local_header().method(100).name("a").bytes(),
         P::Implausible},
        {"cSize 0xFFFFFFFF and no extra field",
         local_header().method(8).crc(1).csize(MARK).usize(9).name("a").bytes(), P::Implausible},
        {"both sizes 0xFFFFFFFF and room for one value",
         local_header()
             .method(8)
             .crc(1)
             .csize(MARK)
             .usize(MARK)
             .name("a")
             .extra(zip64_block({5000000000}))
             .bytes(),
         P::Implausible},
        {"bytes out of no data", local_header().method(8).crc(1).usize(5).name("a").bytes(),
         P::Implausible},
        {"a CRC-32 over no bytes", local_header().method(8).crc(1).csize(2).name("a").bytes(),
         P::Implausible},
        {"stored, unencrypted, two sizes",
         local_header().crc(1).csize(5).usize(6).name("a").bytes(), P::Implausible},
        {"stored and streamed, two sizes",
         local_header().flags(0x0008).csize(5).usize(0).name("a").bytes(), P::Implausible},
        {"no name", local_header().vers(10).bytes(), P::Implausible},
        {"a NUL in the name", local_header().name(Bytes{'a', 0, 'b'}).bytes(), P::Implausible},
        {"a NUL as the name's last byte", local_header().name(Bytes{'a', 'b', 0}).bytes(),
         P::Implausible},
    };
}

// Each header is handed over with its extra field, so nothing is left to wait for and
// CannotTellYet would fail any row.
TEST(PlausibleHeader, AcceptsWhatWritersMakeAndRefusesWhatNoneWould) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(local_header_plausibility(c.header.data(), c.header.size()), c.answer);
    }
}

// The search may hold fewer bytes than a header needs: then the answer is "cannot tell yet" or
// the one it gives with every byte, and with 30 + l_name bytes always the latter. Each prefix is
// a buffer of its own size, so that a sanitizer sees a read past it.
TEST(PlausibleHeader, ACutHeaderCannotTellYetOrAnswersAsAWholeOne) {
    // Uses the same rows as the test above, so a rule that needs more than the fixed fields and
    // the name shows up here, even if it answers rightly on the whole header.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        // The name's length is at offset 26, low byte first: "docs/a.txt" has 10 bytes, so 40 are
        // needed. The extra field is not counted. Its length is among the 30 fixed bytes, so a
        // ZIP64 block with too little room must be refused before any of its bytes arrive.
        const size_t needed = 30 + (c.header[26] | c.header[27] << 8);
        // Both ends are included. At 0 the prefix is empty and its data pointer may be null, so
        // the check has to look at the size before it reads; at the full size the prefix is the
        // whole header.
        for (size_t n = 0; n <= c.header.size(); n++) {
            SCOPED_TRACE(n);
            const std::vector<uint8_t> prefix(c.header.begin(), c.header.begin() + n);
            const P answer = local_header_plausibility(prefix.data(), prefix.size());
            if (n >= needed) {
                EXPECT_EQ(answer, c.answer);
            } else if (c.answer == P::Plausible) {
                // With part of the name still to come, Plausible would be too early, since a NUL
                // may follow: the name a, NUL, b needs 33 bytes, and at 31 only the harmless "a"
                // is there. Implausible would make a search pass over a real header.
                EXPECT_EQ(answer, P::CannotTellYet);
            } else {
                // A bad field may be refused as soon as it is seen or only once the name is
                // complete. The test leaves that open and rules out only Plausible.
                EXPECT_TRUE(answer == P::CannotTellYet || answer == c.answer);
            }
        }
    }
}

// A central header shares the local header's rules, read at its own offsets: the version made by
// in front shifts them, and is not judged.
TEST(PlausibleHeader, ACentralHeaderIsJudgedByItsOwnFields) {
    // Here the version made by is at offset 4 and the version needed at 6. In 0x031E the high byte
    // 3 is the Unix host; 0xFFFF in the same field must not change the answer, while 64 as the
    // version needed must.
    const struct {
        const char *what;
        Bytes header;
        P answer;
    } central_cases[] = {
        {"a deflated file, made on Unix",
         central_header()
             .made_by(0x031E)
             .method(8)
             .crc(1)
             .csize(4)
             .usize(5)
             .name("a/b.txt")
             .bytes(),
         P::Plausible},
        {"made by a host no one is: not judged", central_header().made_by(0xFFFF).name("a").bytes(),
         P::Plausible},
        {"a streamed entry's, with its sizes",
         central_header().flags(0x0008).method(8).crc(7).csize(9).usize(30).name("s").bytes(),
         P::Plausible},
        {"version needed 6.4", central_header().vers(64).name("a").bytes(), P::Implausible},
        {"a reserved flag bit", central_header().flags(0x1000).name("a").bytes(), P::Implausible},
        {"reserved method 7", central_header().method(7).name("a").bytes(), P::Implausible},
        {"stored, two sizes", central_header().crc(1).csize(5).usize(6).name("a").bytes(),
         P::Implausible},
        {"no name", central_header().bytes(), P::Implausible},
        {"a NUL in the name", central_header().name(std::string("a\0b", 3)).bytes(),
         P::Implausible},
        {"a local header's signature", with_byte(central_header().name("a").bytes(), 2, 3),
         P::Implausible},
    };
    for (const auto &c : central_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(central_header_plausibility(c.header.data(), c.header.size()), c.answer);
        // A central header has 46 fixed bytes, with the name's length at offset 28: "a/b.txt" has
        // 7 bytes, so 53 are needed and the cut leaves 52. With no name the cut falls in the fixed
        // fields, at 45.
        const size_t needed = 46 + (c.header[28] | c.header[29] << 8);
        const std::vector<uint8_t> cut(c.header.begin(), c.header.begin() + needed - 1);
        // Not Plausible, rather than CannotTellYet, because the refused rows may already show
        // their fault in the bytes that are left.
        EXPECT_NE(central_header_plausibility(cut.data(), cut.size()), P::Plausible);
    }
}

// Where no length is believed, what a lie may have hidden is taken: the next headers, the
// directory and its end; a descriptor only where it may close the entry just read.
TEST(PlausibleHeader, WhereNoLengthIsBelievedTheScanTakesWhatALieMayHaveHidden) {
    using K = RecordKind;
    // These are named objects because the rows keep pointers to them as the latest record; they
    // must live as long as the table.
    const K local = K::LocalHeader, central = K::CentralHeader, end = K::EndOfCentralDir;
    const K zip64_end = K::Zip64EndOfCentralDir, descriptor = K::DataDescriptor;
    // Headers are taken when plausible, whatever came before. The end records and the descriptor
    // are taken by their place instead, with plausible false throughout: the ZIP64 end after a
    // central header, the end record after a central header or the ZIP64 end, the descriptor only
    // after a local header. A second descriptor in a row is therefore refused.
    const struct {
        K kind;
        bool plausible;
        // Null when no record has been read yet; a plausible local header is taken even then, but
        // an end record or a descriptor is not.
        const K *latest;
        bool taken;
    } rows[] = {
        {local, true, &local, true},          {local, false, &local, false},
        {local, true, nullptr, true},         {central, true, &local, true},
        {central, false, &central, false},    {zip64_end, false, &central, true},
        {zip64_end, false, &local, false},    {end, false, &central, true},
        {end, false, &zip64_end, true},       {end, false, &local, false},
        {end, false, nullptr, false},         {descriptor, false, &local, true},
        {descriptor, false, &central, false}, {descriptor, false, &descriptor, false},
        {descriptor, false, nullptr, false},
    };
    for (const auto &row : rows) {
        // The kinds are an enum class, which does not print by itself, so the trace shows their
        // numbers, and -1 for no latest record.
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.kind) << " after "
                                        << (row.latest ? static_cast<int>(*row.latest) : -1));
        EXPECT_EQ(taken_where_unproven(row.kind, row.plausible, row.latest), row.taken);
    }
}

} // namespace
