// A local header's name as text, and which of its four rules gave it.
#include "extract/entry_path.h"
#include "support/reference_crc32.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// One header at a time, off the stack: it holds two 64 KiB fields.
const LocalFileHeader *header(uint16_t flags, const Bytes &name, const Bytes &extra = {}) {
    static LocalFileHeader h;
    h = {};
    h.flags = flags;
    h.l_name = static_cast<uint16_t>(name.size());
    h.l_extra = static_cast<uint16_t>(extra.size());
    std::copy(name.begin(), name.end(), h.name);
    std::copy(extra.begin(), extra.end(), h.extra);
    return &h;
}

Bytes block(uint16_t tag, const Bytes &data) {
    Bytes b;
    put16(b, tag);
    put16(b, static_cast<uint32_t>(data.size()));
    return cat({b, data});
}

// The Unicode Path block for the name as stored; made_for names another name to get a CRC-32
// that does not match.
Bytes unicode_path(const Bytes &stored_name, const std::string &utf8, uint8_t version = 1,
                   const Bytes *made_for = nullptr) {
    const Bytes &crc_of = made_for ? *made_for : stored_name;
    Bytes data = {version};
    put32(data, reference_crc32(0, crc_of.data(), crc_of.size()));
    return block(UNICODE_PATH_EXTRA_TAG, cat({data, text(utf8)}));
}

Bytes without_last_byte(Bytes b) {
    b.pop_back();
    return b;
}

struct NameText {
    std::string text;
    NameSource source;
};

NameText name_text(const LocalFileHeader *h) {
    static uint8_t out[NAME_TEXT_MAX];
    const EntryName name = entry_name(h, out, sizeof out);
    return {std::string(reinterpret_cast<const char *>(out), name.length), name.source};
}

const Bytes STORED = text("Gru\xE1.txt"); // code page 437: 0xE1 is sharp s
const std::string AS_CP437 = "Gru\xC3\x9F.txt";
const Bytes OTHER = text("other");
const std::string EURO = "\xE2\x82\xAC";

TEST(EntryName, TheFlagThenAMatchingUnicodePathBlockThenValidUtf8ThenCodePage437) {
    struct Case {
        const char *what;
        uint16_t flags;
        Bytes name, extra;
        std::string text;
        NameSource source;
    };
    const NameSource FLAG = NameSource::Utf8Flag, FIELD = NameSource::UnicodePath,
                     UTF8 = NameSource::ValidUtf8, CP437 = NameSource::Cp437;
    // clang-format off
    const Case cases[] = {
        {"flag bit 11: the bytes", 0x0800, text("d/\xC3\xA9.txt"), {}, "d/\xC3\xA9.txt", FLAG},
        {"flag bit 11, not UTF-8: the bytes still", 0x0800, text("\xFF\x80"), {}, "\xFF\x80", FLAG},
        {"flag bit 11 wins over a block", 0x0800, STORED, unicode_path(STORED, EURO),
         "Gru\xE1.txt", FLAG},
        {"no flag: code page 437", 0, text("M\x81nchen.txt"), {}, "M\xC3\xBCnchen.txt", CP437},
        {"no flag, valid UTF-8: the bytes", 0, text("d/caf\xC3\xA9.txt"), {}, "d/caf\xC3\xA9.txt",
         UTF8},
        {"no flag, UTF-8 of four bytes", 0, text("\xF0\x9F\x98\x80"), {}, "\xF0\x9F\x98\x80",
         UTF8},
        {"no flag, all ASCII: code page 437", 0, text("a/b.txt"), {}, "a/b.txt", CP437},
        {"no flag, UTF-8 then a stray byte", 0, text("\xC3\xA9\x82"), {},
         "\xE2\x94\x9C\xE2\x8C\x90\xC3\xA9", CP437},
        {"no flag, a sequence cut at the end", 0, text("caf\xC3"), {}, "caf\xE2\x94\x9C", CP437},
        {"no flag, an overlong slash", 0, text("\xC0\xAF"), {}, "\xE2\x94\x94\xC2\xBB", CP437},
        {"no flag, a surrogate", 0, text("\xED\xA0\x80"), {},
         "\xCF\x86\xC3\xA1\xC3\x87", CP437},
        {"a matching block wins over valid UTF-8", 0, text("\xC3\xA9"),
         unicode_path(text("\xC3\xA9"), EURO), EURO, FIELD},
        {"code page 437 keeps 0x00-0x7F as ASCII", 0, text(std::string("a\x01/\\\0", 5)), {},
         std::string("a\x01/\\\0", 5), CP437},
        {"a matching block", 0, STORED, unicode_path(STORED, EURO), EURO, FIELD},
        {"a block after another", 0, STORED,
         cat({block(0x5455, {1, 2, 3, 4, 5}), unicode_path(STORED, EURO)}), EURO, FIELD},
        {"a block with an empty name", 0, STORED, unicode_path(STORED, ""), "", FIELD},
        {"a block made for another name", 0, STORED, unicode_path(STORED, EURO, 1, &OTHER),
         AS_CP437, CP437},
        {"a block of version 2", 0, STORED, unicode_path(STORED, EURO, 2), AS_CP437, CP437},
        {"a block too short for its CRC-32", 0, STORED, block(UNICODE_PATH_EXTRA_TAG, {1, 0, 0}),
         AS_CP437, CP437},
        {"a block that runs past the extra field", 0, STORED,
         without_last_byte(unicode_path(STORED, EURO)), AS_CP437, CP437},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const LocalFileHeader *h = header(c.flags, c.name, c.extra);
        const NameText got = name_text(h);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.source, c.source);
    }
}

TEST(EntryName, CodePage437HasItsOwnCharacterForEveryHighByte) {
    // One byte from each row of sixteen, and the ends of the range.
    const Bytes high = {0x80, 0x9E, 0x9F, 0xA9, 0xB0, 0xC5, 0xDB,
                        0xE0, 0xE1, 0xEC, 0xF0, 0xFB, 0xFF};
    EXPECT_EQ(name_text(header(0, high)).text,
              "\xC3\x87"     // U+00C7 C cedilla
              "\xE2\x82\xA7" // U+20A7 peseta
              "\xC6\x92"     // U+0192 f hook
              "\xE2\x8C\x90" // U+2310 reversed not
              "\xE2\x96\x91" // U+2591 light shade
              "\xE2\x94\xBC" // U+253C box cross
              "\xE2\x96\x88" // U+2588 full block
              "\xCE\xB1"     // U+03B1 alpha
              "\xC3\x9F"     // U+00DF sharp s
              "\xE2\x88\x9E" // U+221E infinity
              "\xE2\x89\xA1" // U+2261 identical to
              "\xE2\x88\x9A" // U+221A square root
              "\xC2\xA0");   // U+00A0 no-break space
}

TEST(EntryName, TheLongestNameFitsTheLongestTextAndAShortBufferGetsWholeCharacters) {
    const LocalFileHeader *h = header(0, Bytes(FIELD_BUF_SIZE - 1, 0xB0)); // 3 bytes each
    static uint8_t out[NAME_TEXT_MAX + 1];
    EXPECT_EQ(entry_name(h, out, sizeof out).length, NAME_TEXT_MAX);
    EXPECT_EQ(entry_name(h, out, 7).length, 6u);
}

} // namespace
