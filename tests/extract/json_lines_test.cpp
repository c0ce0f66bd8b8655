// JSON values in a caller's buffer: escapes, exact integers, bytes that are not text, and a
// line that does not fit.
#include "extract/json_check.h"
#include "extract/json_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes values through the json_ functions into fixed buffers, compares the exact bytes, and
// reads many of the lines back with the separate reader. Line owns the buffer that its JsonLine
// points into, and one_member wraps a single value in an object. Calls run from json_begin_object
// through the members to json_end_object_line, which adds the newline that parse_line demands. The
// overflow test sets up its own buffers so that it can watch the bytes past the capacity.
struct Line {
    // The buffer must be declared before line, because members are initialised in this order and
    // line takes buffer.data(). A copied Line would still point into the buffer of its source.
    std::vector<char> buffer;
    JsonLine line;
    explicit Line(size_t capacity = 4096)
        : buffer(capacity), line{buffer.data(), 0, capacity, false} {}
    std::string text() const { return std::string(line.data, line.length); }
};

const uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// The object {"v": value} as written, and as read back.
std::string one_member(void (*write)(JsonLine *, const std::string &), const std::string &value,
                       Json *read_back = nullptr) {
    Line l;
    json_begin_object(&l.line);
    // A plain function pointer takes only lambdas that capture nothing. The writer must use the
    // key "v", since the lookup below dereferences the result without a test.
    write(&l.line, value);
    json_end_object_line(&l.line);
    const std::optional<Json> parsed = parse_line(l.text());
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded
    // here and the next line guards the access.
    EXPECT_TRUE(parsed.has_value()) << l.text();
    if (parsed && read_back) *read_back = *parsed->find("v");
    return l.text();
}

TEST(JsonLines, StringsAreEscapedAndReadBackAsTheyWere) {
    struct Case {
        const char *what;
        std::string text, written;
    };
    const Case cases[] = {
        {"plain", "a.txt", R"("a.txt")"},
        {"empty", "", R"("")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters", std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
        {"DEL and UTF-8 as they are", "\x7F\xC3\xA9\xF0\x9F\x98\x80",
         "\"\x7F\xC3\xA9\xF0\x9F\x98\x80\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Json read;
        const std::string line = one_member(
            [](JsonLine *l, const std::string &v) { json_text(l, "v", bytes(v), v.size()); },
            c.text, &read);
        // The exact bytes and the value read back are checked separately: the first fixes which
        // escape is chosen, the second that it means the same text.
        EXPECT_EQ(line, "{\"v\":" + c.written + "}\n");
        EXPECT_EQ(read.type, Json::String);
        EXPECT_EQ(read.text, c.text);
    }
}

TEST(JsonLines, BytesOutsideUtf8AreHexOrTheReplacementCharacter) {
    struct Case {
        const char *what;
        std::string bytes, as_bytes, as_text;
    };
    // json_bytes turns the whole value to hex if one byte is not UTF-8: "a", FF, "b" gives 61ff62.
    // json_text stays a string and puts one U+FFFD, the bytes EF BF BD, for each bad byte, so the
    // three bytes of a surrogate give three. The literals are split before "b" because it would be
    // read as another digit of the hex escape.
    const Case cases[] = {
        {"UTF-8", "caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        {"a stray byte",
         "a\xFF"
         "b",
         R"({"hex":"61ff62"})",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"a cut sequence", "\xC3", R"({"hex":"c3"})", "\"\xEF\xBF\xBD\""},
        {"a surrogate", "\xED\xA0\x80", R"({"hex":"eda080"})",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"an overlong form", "\xC0\x80", R"({"hex":"c080"})", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(one_member([](JsonLine *l,
                                const std::string &v) { json_bytes(l, "v", bytes(v), v.size()); },
                             c.bytes),
                  "{\"v\":" + c.as_bytes + "}\n");
        EXPECT_EQ(one_member([](JsonLine *l,
                                const std::string &v) { json_text(l, "v", bytes(v), v.size()); },
                             c.bytes),
                  "{\"v\":" + c.as_text + "}\n");
    }
    // The explicit length of 3 keeps the leading NUL, which would otherwise end the string at
    // once.
    EXPECT_EQ(
        one_member([](JsonLine *l, const std::string &v) { json_hex(l, "v", bytes(v), v.size()); },
                   std::string("\x00\xAB\x7F", 3)),
        "{\"v\":{\"hex\":\"00ab7f\"}}\n");
}

TEST(JsonLines, IntegersFrom2To53UpAreStrings) {
    struct Case {
        uint64_t value;
        const char *written;
    };
    // The limit is 2 to the 53rd. A reader that keeps numbers as doubles holds every integer below
    // it exactly, so the last of them is written bare and the limit itself is already quoted.
    const Case cases[] = {
        {0, "0"},
        {4294967295, "4294967295"},
        {JSON_EXACT_LIMIT - 1, "9007199254740991"},
        {JSON_EXACT_LIMIT, "\"9007199254740992\""},
        {UINT64_MAX, "\"18446744073709551615\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        Line l;
        json_begin_object(&l.line);
        json_number(&l.line, "v", c.value);
        json_end_object_line(&l.line);
        EXPECT_EQ(l.text(), std::string("{\"v\":") + c.written + "}\n");
        const std::optional<Json> parsed = parse_line(l.text());
        ASSERT_TRUE(parsed.has_value());
        // The reader puts a number's digits and a string's contents in the same field, so one
        // comparison serves both forms.
        EXPECT_EQ(parsed->find("v")->text, std::to_string(c.value));
    }
}

// The empty array checks that the next member still gets its comma, and the member after the
// second array that the array's own commas don't disturb the object's.
TEST(JsonLines, MembersAndArrayItemsAreSeparatedByCommasOnly) {
    Line l;
    json_begin_object(&l.line);
    json_bool(&l.line, "t", true);
    json_begin_array(&l.line, "none");
    json_end_array(&l.line);
    json_begin_array(&l.line, "two");
    json_array_string(&l.line, "x");
    json_array_string(&l.line, "y\"");
    json_end_array(&l.line);
    json_null(&l.line, "n");
    json_string(&l.line, "s", "method 9 not supported");
    json_end_object_line(&l.line);
    EXPECT_EQ(l.text(), R"({"t":true,"none":[],"two":["x","y\""],"n":null,)"
                        R"("s":"method 9 not supported"})"
                        "\n");
    EXPECT_TRUE(parse_line(l.text()).has_value());
}

TEST(JsonLines, ALineThatDoesNotFitIsMarkedAndNothingIsWrittenPastTheBuffer) {
    const std::string long_text(100, 'x');
    // The opening {"v":" takes 6 bytes and the text 100, so 105 runs out at the last x and 106
    // just after it, before the closing quote.
    for (size_t capacity : {0, 1, 10, 50, 105, 106}) {
        SCOPED_TRACE(capacity);
        // The 8 bytes past the capacity are a guard that line is not told about.
        std::vector<char> buffer(capacity + 8, '#');
        JsonLine line = {buffer.data(), 0, capacity, false};
        json_begin_object(&line);
        json_text(&line, "v", bytes(long_text), long_text.size());
        // These shorter members come after the overflow and must not clear the mark, even where a
        // few bytes are left.
        json_hex(&line, "h", bytes(long_text), 1);
        json_number(&line, "n", 12345);
        json_end_object_line(&line);
        EXPECT_TRUE(line.overflowed);
        EXPECT_LE(line.length, capacity);
        EXPECT_EQ(std::string(buffer.data() + capacity, 8), std::string(8, '#'));
    }
    std::vector<char> buffer(8);
    // The line starts out marked as overflowed, to show that json_clear resets the mark and makes
    // the buffer usable again.
    JsonLine line = {buffer.data(), 0, buffer.size(), true};
    json_clear(&line);
    json_begin_object(&line);
    json_end_object_line(&line);
    EXPECT_FALSE(line.overflowed);
    EXPECT_EQ(std::string(line.data, line.length), "{}\n");
}

} // namespace
