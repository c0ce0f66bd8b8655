// A strict little JSON reader for the manifest's tests: one line is one object, parsed into a
// tree the tests look into. It shares nothing with the writer: escapes, \u pairs and UTF-8 are
// decoded here on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Parses compact JSON by recursive descent into a tree of Json nodes. parse_line checks the
// newline and that the value is an object, document checks that the whole text was used, and
// read_value picks a reader by the next character. The readers share one cursor, at_, which is not
// moved back on failure, so the first false ends the parse and the partial tree is dropped. No
// reader skips blanks between tokens.
struct Json {
    // Null is the default, and read_value relies on it: the word null is consumed without setting
    // the type.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool boolean = false;
    std::string text; // a number's digits, or a string's UTF-8
    // A Json can't hold another Json directly, because its type is still incomplete here, but a
    // vector of them is allowed.
    std::vector<Json> items;
    // Members stay in the order they were read, which lets tests compare the order of keys as well
    // as their presence.
    std::vector<std::pair<std::string, Json>> members;

    // The pointer leads into members, so it is good only while this node lives and its members
    // don't change. An absent key gives nullptr, which a caller that chains calls has to rule out
    // first.
    const Json *find(std::string_view key) const {
        for (const auto &[name, value] : members)
            if (name == key) return &value;
        return nullptr;
    }
    // The strings of an array of strings.
    std::vector<std::string> strings() const {
        std::vector<std::string> all;
        for (const Json &item : items)
            all.push_back(item.text);
        return all;
    }
};

// The reader keeps a view, so the text must outlive it. The cursor starts at 0 and is never reset,
// so one reader serves one call of document.
class JsonReader {
  public:
    explicit JsonReader(std::string_view s) : s_(s) {}

    // The one value s holds, with nothing after it; none for anything that is not JSON.
    std::optional<Json> document() {
        Json value;
        // Checking the cursor against the size refuses text after the value: "{}x" stops at 2 of
        // 3.
        if (!read_value(value, 0) || at_ != s_.size()) return std::nullopt;
        return value;
    }

  private:
    std::string_view s_;
    size_t at_ = 0;

    bool more() const { return at_ < s_.size(); }
    // At the end this gives '\0', which a NUL byte in the text would give too. That is why take
    // also asks more().
    char peek() const { return more() ? s_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c || !more()) return false;
        at_++;
        return true;
    }
    // A text that ends inside the word gives a shorter substr, which doesn't compare equal. The
    // cursor must not be past the end, or substr throws.
    bool take_word(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    bool read_value(Json &value, int depth) {
        // This bounds the recursion. The outermost value has depth 0, so a value inside 16
        // containers is read and one inside 17 is refused.
        if (depth > 16) return false;
        switch (peek()) {
        case '{':
            return read_object(value, depth);
        case '[':
            return read_array(value, depth);
        case '"':
            value.type = Json::String;
            return read_string(value.text);
        case 't':
            value.type = Json::Bool;
            // The flag is set before the word is checked; that does no harm, as a failed word
            // discards the tree.
            return (value.boolean = true, take_word("true"));
        case 'f':
            value.type = Json::Bool;
            return take_word("false");
        case 'n':
            return take_word("null");
        default:
            // The end of the text lands here as well, and read_number refuses it for want of a
            // digit.
            value.type = Json::Number;
            return read_number(value.text);
        }
    }

    bool read_object(Json &value, int depth) {
        value.type = Json::Object;
        at_++;
        // An empty object has to be taken before the loop, which demands a member on each round.
        // That also refuses a comma before the closing brace.
        if (take('}')) return true;
        do {
            std::string key;
            Json member;
            // read_string steps over its first character unchecked, so the quote must be tested
            // here.
            if (peek() != '"' || !read_string(key) || !take(':')) return false;
            // A repeated key fails the whole text, so find never has two members to choose from.
            if (!read_value(member, depth + 1) || value.find(key)) return false;
            value.members.emplace_back(key, member);
        } while (take(','));
        return take('}');
    }

    bool read_array(Json &value, int depth) {
        value.type = Json::Array;
        at_++;
        if (take(']')) return true;
        do {
            Json item;
            if (!read_value(item, depth + 1)) return false;
            value.items.push_back(item);
        } while (take(','));
        return take(']');
    }

    bool read_number(std::string &digits) {
        const size_t start = at_;
        take('-');
        // A leading zero ends the integer part: in "01" the 1 is left over, and the caller refuses
        // it.
        if (take('0')) {
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                at_++;
        } else {
            return false;
        }
        if (take('.')) {
            if (!(peek() >= '0' && peek() <= '9')) return false;
            while (peek() >= '0' && peek() <= '9')
                at_++;
        }
        // The digits are kept as text, so tests compare them exactly and no conversion can round
        // them.
        digits = s_.substr(start, at_ - start);
        return true;
    }

    // The caller must pass a code point up to 0x10FFFF that is not a surrogate. For example, 0xE9
    // gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    static void append_utf8(std::string &out, uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool read_hex4(uint32_t &value) {
        value = 0;
        for (int i = 0; i < 4; i++) {
            const char c = peek();
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            value = value * 16 + static_cast<uint32_t>(digit);
            at_++;
        }
        return true;
    }

    // One code point of raw UTF-8, decoded from its bits and range-checked.
    bool read_raw_character(std::string &out) {
        const auto lead = static_cast<uint8_t>(s_[at_]);
        int follow;
        // The smallest code point that needs this many bytes, used below to refuse overlong forms.
        uint32_t c, least;
        if (lead < 0x80) {
            follow = 0, c = lead, least = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            follow = 1, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2, c = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3, c = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        at_++;
        for (int i = 0; i < follow; i++) {
            if (!more() || (static_cast<uint8_t>(s_[at_]) & 0xC0) != 0x80) return false;
            c = c << 6 | (static_cast<uint8_t>(s_[at_++]) & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the least of 0x80 for two bytes, and is refused. Surrogates
        // are refused here too, though their bit pattern is well formed.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        append_utf8(out, c);
        return true;
    }

    bool read_string(std::string &out) {
        at_++;
        while (more()) {
            const char c = s_[at_];
            if (c == '"') {
                at_++;
                return true;
            }
            // Raw control characters must arrive escaped; DEL, 0x7F, is not among them and passes.
            if (static_cast<uint8_t>(c) < 0x20) return false;
            if (c != '\\') {
                if (!read_raw_character(out)) return false;
                continue;
            }
            at_++;
            // If the text ends after the backslash, e is '\0', which matches no case and fails.
            const char e = peek();
            at_++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t unit;
                if (!read_hex4(unit)) return false;
                // A low surrogate is valid only as the second half of a pair, which the branch
                // below consumes.
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    uint32_t low;
                    if (!take('\\') || !take('u') || !read_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, unit);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
};

// A manifest line: one object, and one newline, at its end only.
inline std::optional<Json> parse_line(std::string_view line) {
    // The emptiness test comes first because back() on an empty view is undefined.
    if (line.empty() || line.back() != '\n') return std::nullopt;
    line.remove_suffix(1);
    if (line.find('\n') != std::string_view::npos) return std::nullopt;
    std::optional<Json> value = JsonReader(line).document();
    if (!value || value->type != Json::Object) return std::nullopt;
    return value;
}
