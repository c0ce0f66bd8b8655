// Method 9: Deflate64, deflate with a 64 KiB window, length code 285 as a base of 3 with 16 extra
// bits and distance codes 30 and 31. No library on our platforms decodes it, so this is an
// inflater of its own: a state machine that stops at any byte of input or output and resumes,
// with a fast loop for the stretches where both windows have room. With the Deflate64 codes off
// it is plain deflate, which lets it be held against zlib.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"

#include <cstring>

namespace {

// A table entry: the code's whole length in bits 0-7, what it stands for in bits 8-15, and a
// value in bits 16-31 (the literal, the base of a length or distance, or where a sub-table is).
constexpr uint32_t OP_LITERAL = 0x00;
constexpr uint32_t OP_END = 0x20;
constexpr uint32_t OP_INVALID = 0x10;
constexpr uint32_t OP_BASE = 0x40; // | extra bits
constexpr uint32_t OP_LINK = 0x80; // | the sub-table's index bits

constexpr uint32_t entry(uint32_t op, uint32_t value, uint32_t length = 0) {
    return value << 16 | op << 8 | length;
}
inline uint32_t length_of(uint32_t e) {
    return e & 0xFF;
}
inline uint32_t op_of(uint32_t e) {
    return (e >> 8) & 0xFF;
}
inline uint32_t value_of(uint32_t e) {
    return e >> 16;
}

constexpr int MAX_CODE_BITS = 15;
constexpr int LITLEN_ROOT = 10;
constexpr int DIST_ROOT = 8;
constexpr int CLEN_ROOT = 7;
// Every sub-table holds at least one code and at most 2^(15 - root) entries.
constexpr int LITLEN_TABLE_SIZE = (1 << LITLEN_ROOT) + 288 * (1 << (MAX_CODE_BITS - LITLEN_ROOT));
constexpr int DIST_TABLE_SIZE = (1 << DIST_ROOT) + 32 * (1 << (MAX_CODE_BITS - DIST_ROOT));
constexpr int CLEN_TABLE_SIZE = 1 << CLEN_ROOT;

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                    17,   25,   33,   49,    65,    97,    129,   193,
                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t CLEN_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int32_t HISTORY = 65536;
// The history a back-reference may reach, then one call's output at most, then room for the
// copies that run a few bytes past their end.
constexpr int32_t WINDOW_SIZE = HISTORY + 65536;
constexpr int32_t COPY_SLACK = 64;

enum class Mode : uint8_t {
    BlockHeader,
    StoredLengths,
    StoredCopy,
    TableSizes,
    CodeLengthLengths,
    CodeLengths,
    Symbol,
    LengthExtra,
    Distance,
    DistanceExtra,
    Copy,
    Ended,
    Failed,
};

// Between calls: window[0, pos) ends with the output so far, all of it or its last 64 KiB at
// least; bits holds bit_count unused input bits and zeros above them; every input byte taken into
// bits has been reported consumed.
struct Inflater {
    bool deflate64;
    Mode mode;
    bool final_block;
    uint64_t bits; // the next input bits, the first in bit 0
    int32_t bit_count;
    const uint8_t *next_in;
    const uint8_t *end_in;
    int32_t pos;   // where the next byte goes in window
    int32_t limit; // where this call's output ends in window
    uint64_t total_out;
    // The block or symbol under way.
    int32_t stored_left;
    int32_t lit_count, dist_count, clen_count, lengths_seen;
    uint32_t extra; // extra bits of the length or distance under way; or a repeat code
    int32_t length; // of the back-reference under way, or its bytes left to copy
    int32_t distance;
    uint8_t lengths[288 + 32];
    // The table builder's scratch: each symbol's code, and the longest code behind each root
    // index, which sizes its sub-table.
    uint32_t code[288 + 32];
    uint8_t longest[1 << LITLEN_ROOT];
    uint32_t litlen[LITLEN_TABLE_SIZE];
    uint32_t dist[DIST_TABLE_SIZE];
    uint32_t clen[CLEN_TABLE_SIZE];
    uint8_t window[WINDOW_SIZE + COPY_SLACK];
};

Inflater z;
Progress progress;

// What each symbol of an alphabet stands for, before its code is known.
uint32_t litlen_symbol(int s) {
    if (s < 256) return entry(OP_LITERAL, static_cast<uint32_t>(s));
    if (s == 256) return entry(OP_END, 0);
    if (s > 285) return entry(OP_INVALID, 0);
    if (s == 285 && z.deflate64) return entry(OP_BASE | 16, 3);
    return entry(OP_BASE | LENGTH_EXTRA[s - 257], LENGTH_BASE[s - 257]);
}
uint32_t dist_symbol(int s) {
    if (s >= 30 && !z.deflate64) return entry(OP_INVALID, 0);
    return entry(OP_BASE | DIST_EXTRA[s], DIST_BASE[s]);
}
uint32_t clen_symbol(int s) {
    return entry(OP_LITERAL, static_cast<uint32_t>(s));
}

uint32_t reversed(uint32_t code, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; i++, code >>= 1)
        r = r << 1 | (code & 1);
    return r;
}

// Builds the canonical code of lengths[0..n) into table, as zlib judges a set of lengths: an
// over-subscribed set fails, an incomplete one too unless it is a single code of one bit (and
// not the code lengths' code); an empty one builds, and any symbol read from it fails.
bool build_table(const uint8_t *lengths, int n, uint32_t (*symbol)(int), uint32_t *table, int root,
                 bool code_lengths) {
    int count[MAX_CODE_BITS + 1] = {};
    for (int s = 0; s < n; s++)
        count[lengths[s]]++;
    count[0] = 0;
    int max = MAX_CODE_BITS;
    while (max > 0 && count[max] == 0)
        max--;
    for (int i = 0; i < 1 << root; i++)
        table[i] = entry(OP_INVALID, 0, 1);
    if (max == 0) return true;
    int left = 1;
    for (int len = 1; len <= MAX_CODE_BITS; len++) {
        left = (left << 1) - count[len];
        if (left < 0) return false;
    }
    if (left > 0 && (code_lengths || max != 1)) return false;

    uint32_t next_code[MAX_CODE_BITS + 2] = {};
    for (int len = 1; len <= MAX_CODE_BITS; len++)
        next_code[len + 1] = (next_code[len] + static_cast<uint32_t>(count[len])) << 1;
    uint8_t *const longest = z.longest;
    uint32_t *const code = z.code;
    std::memset(longest, 0, sizeof z.longest);
    for (int s = 0; s < n; s++) {
        const int len = lengths[s];
        if (len == 0) continue;
        code[s] = reversed(next_code[len]++, len);
        if (len > root) {
            uint8_t &l = longest[code[s] & ((1u << root) - 1)];
            if (len > l) l = static_cast<uint8_t>(len);
        }
    }
    int used = 1 << root;
    for (int i = 0; i < 1 << root; i++) {
        if (longest[i] == 0) continue;
        const int sub_bits = longest[i] - root;
        table[i] = entry(OP_LINK | static_cast<uint32_t>(sub_bits), static_cast<uint32_t>(used),
                         static_cast<uint32_t>(root));
        used += 1 << sub_bits;
    }
    for (int s = 0; s < n; s++) {
        const int len = lengths[s];
        if (len == 0) continue;
        const uint32_t e = symbol(s) | static_cast<uint32_t>(len);
        if (len <= root) {
            for (uint32_t i = code[s]; i < 1u << root; i += 1u << len)
                table[i] = e;
            continue;
        }
        const uint32_t link = table[code[s] & ((1u << root) - 1)];
        uint32_t *sub = table + value_of(link);
        const uint32_t sub_bits = op_of(link) & 0x1F;
        for (uint32_t i = code[s] >> root; i < 1u << sub_bits; i += 1u << (len - root))
            sub[i] = e;
    }
    return true;
}

void build_fixed_tables() {
    for (int s = 0; s < 288; s++)
        z.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_table(z.lengths, 288, litlen_symbol, z.litlen, LITLEN_ROOT, false);
    for (int s = 0; s < 32; s++)
        z.lengths[s] = 5;
    build_table(z.lengths, 32, dist_symbol, z.dist, DIST_ROOT, false);
}

// Takes input bytes until n bits stand ready; false when the input runs out first.
inline bool need_bits(int32_t n) {
    while (z.bit_count < n) {
        if (z.next_in == z.end_in) return false;
        z.bits |= uint64_t{*z.next_in++} << z.bit_count;
        z.bit_count += 8;
    }
    return true;
}
inline uint32_t take_bits(int32_t n) {
    const uint32_t v = static_cast<uint32_t>(z.bits & ((uint64_t{1} << n) - 1));
    z.bits >>= n;
    z.bit_count -= n;
    return v;
}

inline uint32_t lookup(const uint32_t *table, int root, uint64_t bits) {
    uint32_t e = table[bits & ((1u << root) - 1)];
    if (op_of(e) & OP_LINK)
        e = table[value_of(e) + ((bits >> root) & ((1u << (op_of(e) & 0x1F)) - 1))];
    return e;
}

// The entry of the next code, its bits taken; 0 when the input runs out first. Only as many
// bytes are taken as the code needs, so the stream's last byte is its own.
uint32_t decode_symbol(const uint32_t *table, int root) {
    for (;;) {
        const uint32_t e = lookup(table, root, z.bits);
        if (static_cast<int32_t>(length_of(e)) <= z.bit_count) {
            take_bits(static_cast<int32_t>(length_of(e)));
            return e;
        }
        if (z.next_in == z.end_in) return 0;
        z.bits |= uint64_t{*z.next_in++} << z.bit_count;
        z.bit_count += 8;
    }
}

// Copies a back-reference of n bytes at distance d; it may write up to 7 bytes past its end.
inline void copy_match(uint8_t *to, int32_t d, int32_t n) {
    const uint8_t *from = to - d;
    if (d >= 8) {
        for (int32_t i = 0; i < n; i += 8)
            std::memcpy(to + i, from + i, 8);
        return;
    }
    for (int32_t i = 0; i < n; i++)
        to[i] = from[i];
}

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The stretch of symbols where 16 bytes of input and 258 of output stand ready, with the bits
// in registers and eight bytes taken at a time. On leaving, the whole bytes not used go back to
// the input, so it ends as the careful path would.
void decode_fast() {
    constexpr uint32_t LITLEN_MASK = (1u << LITLEN_ROOT) - 1, DIST_MASK = (1u << DIST_ROOT) - 1;
    const uint8_t *in = z.next_in;
    const uint8_t *const in_start = in;
    const uint8_t *const in_stop = z.end_in - 16;
    uint8_t *const base = z.window;
    int32_t pos = z.pos;
    const int32_t out_stop = z.limit - 258;
    uint64_t bits = z.bits;
    int32_t count = z.bit_count;
    Mode mode = Mode::Symbol;
    const uint32_t *const litlen = z.litlen;
    const uint32_t *const dist = z.dist;
    const uint64_t out_before = z.total_out - static_cast<uint64_t>(pos);
    while (in <= in_stop && pos <= out_stop) {
        bits |= load64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
        uint32_t e = litlen[bits & LITLEN_MASK];
        if (op_of(e) & OP_LINK)
            e = litlen[value_of(e) + ((bits >> LITLEN_ROOT) & ((1u << (op_of(e) & 0x1F)) - 1))];
        bits >>= length_of(e);
        count -= static_cast<int32_t>(length_of(e));
        uint32_t op = op_of(e);
        if (op == OP_LITERAL) {
            base[pos++] = static_cast<uint8_t>(value_of(e));
            continue;
        }
        if (!(op & OP_BASE)) {
            mode = op == OP_END ? Mode::BlockHeader : Mode::Failed;
            break;
        }
        uint32_t n = op & 0x1F;
        int32_t length = static_cast<int32_t>(value_of(e) + (bits & ((1u << n) - 1)));
        bits >>= n;
        count -= static_cast<int32_t>(n);
        bits |= load64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
        e = dist[bits & DIST_MASK];
        if (op_of(e) & OP_LINK)
            e = dist[value_of(e) + ((bits >> DIST_ROOT) & ((1u << (op_of(e) & 0x1F)) - 1))];
        bits >>= length_of(e);
        count -= static_cast<int32_t>(length_of(e));
        op = op_of(e);
        if (!(op & OP_BASE)) {
            mode = Mode::Failed;
            break;
        }
        n = op & 0x1F;
        const int32_t d = static_cast<int32_t>(value_of(e) + (bits & ((1u << n) - 1)));
        bits >>= n;
        count -= static_cast<int32_t>(n);
        if (static_cast<uint64_t>(d) > out_before + static_cast<uint64_t>(pos)) {
            mode = Mode::Failed;
            break;
        }
        const int32_t room = z.limit - pos;
        const int32_t now = length < room ? length : room;
        copy_match(base + pos, d, now);
        pos += now;
        if (now < length) {
            z.length = length - now;
            z.distance = d;
            mode = Mode::Copy;
            break;
        }
    }
    // Whole unused bytes go back, never more than this stretch took.
    int32_t back = count >> 3;
    if (back > in - in_start) back = static_cast<int32_t>(in - in_start);
    in -= back;
    count -= back * 8;
    bits &= count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    z.next_in = in;
    z.bits = bits;
    z.bit_count = count;
    z.total_out += static_cast<uint64_t>(pos - z.pos);
    z.pos = pos;
    if (mode == Mode::BlockHeader && z.final_block) mode = Mode::Ended;
    z.mode = mode;
}

inline void put_byte(uint8_t b) {
    z.window[z.pos++] = b;
    z.total_out++;
}

// Runs the state machine until the input or this call's output runs out, or the stream ends or
// fails.
void run() {
    for (;;) {
        switch (z.mode) {
        case Mode::BlockHeader: {
            if (!need_bits(3)) return;
            z.final_block = take_bits(1) != 0;
            const uint32_t type = take_bits(2);
            if (type == 0) {
                z.mode = Mode::StoredLengths;
            } else if (type == 1) {
                build_fixed_tables();
                z.mode = Mode::Symbol;
            } else if (type == 2) {
                z.mode = Mode::TableSizes;
            } else {
                z.mode = Mode::Failed;
            }
            break;
        }
        case Mode::StoredLengths: {
            take_bits(z.bit_count & 7);
            if (!need_bits(32)) return;
            const uint32_t length = take_bits(16);
            if ((length ^ 0xFFFF) != take_bits(16)) {
                z.mode = Mode::Failed;
                break;
            }
            z.stored_left = static_cast<int32_t>(length);
            z.mode = Mode::StoredCopy;
            break;
        }
        case Mode::StoredCopy: {
            if (z.stored_left == 0) {
                z.mode = z.final_block ? Mode::Ended : Mode::BlockHeader;
                break;
            }
            // Whole bytes taken ahead into the bit buffer come first.
            if (z.bit_count >= 8) {
                if (z.pos == z.limit) return;
                put_byte(static_cast<uint8_t>(take_bits(8)));
                z.stored_left--;
                break;
            }
            int32_t n = z.stored_left;
            if (n > z.limit - z.pos) n = z.limit - z.pos;
            if (n > z.end_in - z.next_in) n = static_cast<int32_t>(z.end_in - z.next_in);
            if (n == 0) return;
            std::memcpy(z.window + z.pos, z.next_in, static_cast<size_t>(n));
            z.next_in += n;
            z.pos += n;
            z.total_out += static_cast<uint64_t>(n);
            z.stored_left -= n;
            break;
        }
        case Mode::TableSizes: {
            if (!need_bits(14)) return;
            z.lit_count = static_cast<int32_t>(take_bits(5)) + 257;
            z.dist_count = static_cast<int32_t>(take_bits(5)) + 1;
            z.clen_count = static_cast<int32_t>(take_bits(4)) + 4;
            if (z.lit_count > 286 || z.dist_count > (z.deflate64 ? 32 : 30)) {
                z.mode = Mode::Failed;
                break;
            }
            std::memset(z.lengths, 0, 19);
            z.lengths_seen = 0;
            z.mode = Mode::CodeLengthLengths;
            break;
        }
        case Mode::CodeLengthLengths: {
            while (z.lengths_seen < z.clen_count) {
                if (!need_bits(3)) return;
                z.lengths[CLEN_ORDER[z.lengths_seen++]] = static_cast<uint8_t>(take_bits(3));
            }
            if (!build_table(z.lengths, 19, clen_symbol, z.clen, CLEN_ROOT, true)) {
                z.mode = Mode::Failed;
                break;
            }
            z.lengths_seen = 0;
            z.extra = 0;
            z.mode = Mode::CodeLengths;
            break;
        }
        case Mode::CodeLengths: {
            const int32_t all = z.lit_count + z.dist_count;
            while (z.lengths_seen < all) {
                // The symbol is kept in extra while its repeat count's bits come in.
                if (z.extra == 0) {
                    const uint32_t e = decode_symbol(z.clen, CLEN_ROOT);
                    if (e == 0) return;
                    if (op_of(e) != OP_LITERAL) {
                        z.mode = Mode::Failed;
                        return;
                    }
                    const uint32_t s = value_of(e);
                    if (s < 16) {
                        z.lengths[z.lengths_seen++] = static_cast<uint8_t>(s);
                        continue;
                    }
                    if (s == 16 && z.lengths_seen == 0) {
                        z.mode = Mode::Failed;
                        return;
                    }
                    z.extra = s;
                }
                const int32_t extra_bits = z.extra == 16 ? 2 : z.extra == 17 ? 3 : 7;
                if (!need_bits(extra_bits)) return;
                const int32_t repeat =
                    static_cast<int32_t>(take_bits(extra_bits)) + (z.extra == 18 ? 11 : 3);
                const uint8_t value = z.extra == 16 ? z.lengths[z.lengths_seen - 1] : 0;
                z.extra = 0;
                if (z.lengths_seen + repeat > all) {
                    z.mode = Mode::Failed;
                    return;
                }
                for (int32_t i = 0; i < repeat; i++)
                    z.lengths[z.lengths_seen++] = value;
            }
            if (z.lengths[256] == 0 ||
                !build_table(z.lengths, z.lit_count, litlen_symbol, z.litlen, LITLEN_ROOT, false) ||
                !build_table(z.lengths + z.lit_count, z.dist_count, dist_symbol, z.dist, DIST_ROOT,
                             false)) {
                z.mode = Mode::Failed;
                break;
            }
            z.mode = Mode::Symbol;
            break;
        }
        case Mode::Symbol: {
            if (z.pos == z.limit) return;
            if (z.end_in - z.next_in >= 16 && z.limit - z.pos >= 258) {
                decode_fast();
                break;
            }
            const uint32_t e = decode_symbol(z.litlen, LITLEN_ROOT);
            if (e == 0) return;
            const uint32_t op = op_of(e);
            if (op == OP_LITERAL) {
                put_byte(static_cast<uint8_t>(value_of(e)));
            } else if (op == OP_END) {
                z.mode = z.final_block ? Mode::Ended : Mode::BlockHeader;
            } else if (op & OP_BASE) {
                z.length = static_cast<int32_t>(value_of(e));
                z.extra = op & 0x1F;
                z.mode = Mode::LengthExtra;
            } else {
                z.mode = Mode::Failed;
            }
            break;
        }
        case Mode::LengthExtra: {
            if (!need_bits(static_cast<int32_t>(z.extra))) return;
            z.length += static_cast<int32_t>(take_bits(static_cast<int32_t>(z.extra)));
            z.mode = Mode::Distance;
            break;
        }
        case Mode::Distance: {
            const uint32_t e = decode_symbol(z.dist, DIST_ROOT);
            if (e == 0) return;
            if (!(op_of(e) & OP_BASE)) {
                z.mode = Mode::Failed;
                break;
            }
            z.distance = static_cast<int32_t>(value_of(e));
            z.extra = op_of(e) & 0x1F;
            z.mode = Mode::DistanceExtra;
            break;
        }
        case Mode::DistanceExtra: {
            if (!need_bits(static_cast<int32_t>(z.extra))) return;
            z.distance += static_cast<int32_t>(take_bits(static_cast<int32_t>(z.extra)));
            z.mode = static_cast<uint64_t>(z.distance) > z.total_out ? Mode::Failed : Mode::Copy;
            break;
        }
        case Mode::Copy: {
            int32_t n = z.length;
            if (n > z.limit - z.pos) n = z.limit - z.pos;
            if (n == 0) return;
            copy_match(z.window + z.pos, z.distance, n);
            z.pos += n;
            z.total_out += static_cast<uint64_t>(n);
            z.length -= n;
            if (z.length == 0) z.mode = Mode::Symbol;
            break;
        }
        case Mode::Ended:
        case Mode::Failed:
            return;
        }
    }
}

void start(bool deflate64) {
    z.deflate64 = deflate64;
    z.mode = Mode::BlockHeader;
    z.final_block = false;
    z.bits = 0;
    z.bit_count = 0;
    z.pos = 0;
    z.total_out = 0;
    progress = {};
}

int32_t deflate64_init_for_entry(const LocalFileHeader *) {
    start(true);
    return 0;
}
int32_t deflate_init_for_entry(const LocalFileHeader *) {
    start(false);
    return 0;
}

int32_t inflater_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                            int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    if (*out_count > WINDOW_SIZE - HISTORY) *out_count = WINDOW_SIZE - HISTORY;
    // Keep the last 64 KiB before this call's output, the most a back-reference reaches.
    if (z.pos + *out_count > WINDOW_SIZE) {
        std::memmove(z.window, z.window + z.pos - HISTORY, HISTORY);
        z.pos = HISTORY;
    }
    const int32_t out_start = z.pos;
    z.next_in = in;
    z.end_in = in + *in_count;
    z.limit = z.pos + *out_count;
    run();
    const int32_t written = z.pos - out_start;
    if (written > 0) std::memcpy(out, z.window + out_start, static_cast<size_t>(written));
    const Step step = {static_cast<int32_t>(z.next_in - in), written, z.mode == Mode::Ended,
                       z.mode == Mode::Failed, false};
    return answer_step(&progress, step, in_count, out_count);
}

int32_t inflater_quit(void) {
    return 0;
}

} // namespace

const DecoderLibrary DEFLATE64_DECODER = {refuse_without_header, inflater_decompress, inflater_quit,
                                          deflate64_init_for_entry};
const DecoderLibrary DEFLATE64_CODES_OFF_DECODER = {refuse_without_header, inflater_decompress,
                                                    inflater_quit, deflate_init_for_entry};
