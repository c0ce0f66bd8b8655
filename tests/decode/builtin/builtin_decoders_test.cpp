// The built-in decoders through the pump, on data made by each library's own encoder: each
// decodes its data to the original and stops at the data's end, whatever the input's blocks and
// the output's room; damaged data, data cut short and data over the memory cap fail. xz streams
// of several blocks that give their sizes decode on worker threads, which end with the decoding.
#include "decode/builtin.h"
#include "support/feeder.h"
#include "support/thread_count.h"
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using enum DecodeOutcome;

// The decoder under test, offered at most `room` bytes of output per call. The pump starts it
// from the local header in the record area, where the walk leaves it.
const DecoderLibrary *subject;
LocalFileHeader &header = test_context.record.local;
int32_t room;

// While counting, the most threads seen after a call.
size_t most_threads;
bool counting_threads;

const DecoderLibrary subject_with_room = {
    [] { return subject->Init(); },
    [](const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        *out_count = std::min(*out_count, room);
        const int32_t answer = subject->Decompress(in, in_count, out, out_count);
        if (counting_threads) most_threads = std::max(most_threads, threads_now());
        return answer;
    },
    [] { return subject->Quit(); },
    [](const LocalFileHeader *local) { return subject->InitForEntry(local); },
};

EntryBudget budget;
DecodeOutcome outcome;
bool over_memory_cap;
uint64_t left_at; // the stream position of the first byte the decoder did not consume

void body_decodes_one_entry(StreamContext *c) {
    const DecodeResult result = decode_entry(c, &subject_with_room, budget, NO_OUTPUT_LIMIT);
    outcome = result.outcome;
    over_memory_cap = result.over_memory_cap;
    left_at = stream_position(c);
    coro_yield(c, YIELD_DONE);
}

// Words in a pseudo-random order: data every method compresses, over two output windows.
Bytes words() {
    const char *vocabulary[] = {"zip ", "walk ", "stream ", "entry ", "\n", "data ", "0123 "};
    Bytes b;
    uint32_t seed = 12345;
    while (b.size() < 150000) {
        seed = seed * 1103515245 + 12345;
        const char *w = vocabulary[(seed >> 16) % std::size(vocabulary)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    return b;
}
const Bytes ORIGINAL = words();
const Bytes OTHER = text("a second frame or stream, after the first\n");
// What follows the entry's data in the archive: a data descriptor.
const Bytes FOLLOWING = cat({text("PK\x07\x08"), Bytes(12, 0xEE)});

Bytes deflated(const Bytes &data) {
    z_stream s = {};
    deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef *>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes bzipped(const Bytes &data) {
    unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    Bytes out(size);
    EXPECT_EQ(
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(out.data()), &size,
                                 const_cast<char *>(reinterpret_cast<const char *>(data.data())),
                                 static_cast<unsigned>(data.size()), 9, 0, 0),
        BZ_OK);
    out.resize(size);
    return out;
}

// One Zstandard frame, with the checksum of its content when asked.
Bytes zstd_frame(const Bytes &data, bool checksum = false) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum);
    Bytes out(ZSTD_compressBound(data.size()));
    const size_t size = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    ZSTD_freeCCtx(cctx);
    return out;
}

// A frame that says its window is 2^window_log bytes, and holds "abc".
Bytes zstd_frame_with_window(int window_log) {
    Bytes frame;
    put32(frame, ZSTD_MAGICNUMBER);
    frame.push_back(0x00);                                         // no content size, no checksum
    frame.push_back(static_cast<uint8_t>((window_log - 10) << 3)); // the window's exponent
    frame.insert(frame.end(), {0x19, 0x00, 0x00}); // the last block, raw, of 3 bytes
    return cat({frame, text("abc")});
}

// Built whole, not by push_back onto an empty vector, which GCC 12's array-bounds check misreads.
Bytes skippable_frame() {
    const uint32_t magic = ZSTD_MAGIC_SKIPPABLE_START + 5;
    return {static_cast<uint8_t>(magic),
            static_cast<uint8_t>(magic >> 8),
            static_cast<uint8_t>(magic >> 16),
            static_cast<uint8_t>(magic >> 24),
            3,
            0,
            0,
            0,
            'x',
            'y',
            'z'};
}

// Bytes no method can pack.
Bytes noise(size_t size) {
    Bytes b(size);
    uint32_t seed = 99;
    for (uint8_t &byte : b) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// The xz stream that the encoder s makes of the data, ending a block after every `block` bytes
// with a full flush (0: where the encoder chooses).
Bytes xz_encoded(lzma_stream *s, const Bytes &data, size_t block = 0) {
    Bytes out(2 * lzma_stream_buffer_bound(data.size()) + 4096);
    s->next_out = out.data();
    s->avail_out = out.size();
    size_t at = 0;
    lzma_ret ret;
    do {
        const size_t part = block ? std::min(block, data.size() - at) : data.size();
        s->next_in = data.data() + at;
        s->avail_in = part;
        at += part;
        const lzma_action action = at < data.size() ? LZMA_FULL_FLUSH : LZMA_FINISH;
        while ((ret = lzma_code(s, action)) == LZMA_OK) {
        }
    } while (ret == LZMA_STREAM_END && at < data.size());
    EXPECT_EQ(ret, LZMA_STREAM_END);
    out.resize(out.size() - s->avail_out);
    lzma_end(s);
    return out;
}

// xz's threaded format: blocks of block_size bytes of the data, each header giving its sizes.
Bytes xz_blocks_with_sizes(const Bytes &data, uint64_t block_size) {
    lzma_mt mt = {};
    mt.threads = 2;
    mt.block_size = block_size;
    mt.preset = 1;
    mt.check = LZMA_CHECK_CRC64;
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK);
    return xz_encoded(&s, data);
}

// Blocks of block_size bytes of the data whose headers give no sizes, as xz writes them without
// threads: each full flush ends a block.
Bytes xz_blocks_without_sizes(const Bytes &data, uint64_t block_size) {
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64), LZMA_OK);
    return xz_encoded(&s, data, block_size);
}

Bytes xz_stream(const Bytes &data) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    size_t size = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                      out.data(), &size, out.size()),
              LZMA_OK);
    out.resize(size);
    return out;
}

// The xz stream with its first block saying that its dictionary's size is this byte of LZMA2's
// properties: 36 is 1 GiB, 37 1.5 GiB, 40 4 GiB.
Bytes with_first_dictionary(Bytes stream, uint8_t dictionary) {
    // The block header after the 12-byte stream header: its size in 4-byte units less one, its
    // flags, the sizes they say it holds (variable-length integers, 7 bits a byte), then LZMA2
    // (0x21) with one byte of properties, the dictionary's size; padding and a CRC-32 end it.
    constexpr size_t block = 12;
    const size_t header_size = (stream[block] + 1u) * 4;
    size_t filter = block + 2;
    for (int sizes = (stream[block + 1] >> 6 & 1) + (stream[block + 1] >> 7); sizes > 0; sizes--)
        while (stream[filter++] & 0x80) {
        }
    EXPECT_EQ(Bytes(stream.begin() + filter, stream.begin() + filter + 2), (Bytes{0x21, 0x01}));
    stream[filter + 2] = dictionary;
    const auto crc = static_cast<uint32_t>(crc32(0, stream.data() + block, header_size - 4));
    for (size_t i = 0; i < 4; i++)
        stream[block + header_size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return stream;
}
Bytes xz_stream_with_dictionary(const Bytes &data, uint8_t dictionary) {
    return with_first_dictionary(xz_stream(data), dictionary);
}

// ZIP's LZMA data: the encoder's version, the properties' size and the properties, then the
// LZMA1 data, with or without an end marker.
Bytes zip_lzma(const Bytes &data, bool end_marker) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out = {9, 20, 5, 0}; // five bytes of properties follow
    out.resize(out.size() + 5);
    EXPECT_EQ(lzma_properties_encode(filters, out.data() + 4), LZMA_OK);
    Bytes compressed(data.size() + data.size() / 2 + 1024);
    size_t size = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), compressed.data(),
                                     &size, compressed.size()),
              LZMA_OK);
    out.insert(out.end(), compressed.begin(), compressed.begin() + size);
    return out;
}

Bytes changed(Bytes data, size_t at, uint8_t value) {
    data[at] = value;
    return data;
}

// The data with its middle byte changed.
Bytes damaged(Bytes data) {
    data[data.size() / 2] ^= 0x55;
    return data;
}

// A writer of deflate streams for the Deflate64 cases: bits as the format packs them, and one
// block of the fixed codes, its literals and back-references as given. With deflate64 false it
// writes plain deflate (length 258 as code 285, no distance code past 29).
struct DeflateWriter {
    bool deflate64 = true;
    Bytes out;
    uint64_t pending = 0;
    int pending_bits = 0;

    DeflateWriter &bits(uint32_t value, int count) {
        pending |= uint64_t{value} << pending_bits;
        pending_bits += count;
        for (; pending_bits >= 8; pending_bits -= 8, pending >>= 8)
            out.push_back(static_cast<uint8_t>(pending));
        return *this;
    }
    // A Huffman code goes first bit first, the other way from the fields.
    DeflateWriter &code(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; i--)
            bits((value >> i) & 1, 1);
        return *this;
    }
    DeflateWriter &fixed_block(bool last = true) { return bits(last, 1).bits(1, 2); }
    DeflateWriter &symbol(int s) {
        if (s < 144) return code(0x30 + s, 8);
        if (s < 256) return code(0x190 + s - 144, 9);
        if (s < 280) return code(s - 256, 7);
        return code(0xC0 + s - 280, 8);
    }
    DeflateWriter &literals(const Bytes &data) {
        for (uint8_t b : data)
            symbol(b);
        return *this;
    }
    DeflateWriter &match(uint32_t length, uint32_t distance) {
        static const uint16_t length_base[] = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227};
        if (!deflate64 && length == 258) {
            symbol(285);
        } else if (length > 258) {
            symbol(285).bits(length - 3, 16);
        } else {
            int c = 27;
            while (length_base[c] > length)
                c--;
            const int extra = c < 8 ? 0 : (c - 4) / 4;
            symbol(257 + c).bits(length - length_base[c], extra);
        }
        int d = 31;
        auto base = [](int c) { return c < 4 ? c + 1 : ((2 + (c & 1)) << ((c - 2) / 2)) + 1; };
        while (static_cast<uint32_t>(base(d)) > distance)
            d--;
        const int extra = d < 4 ? 0 : (d - 2) / 2;
        return code(static_cast<uint32_t>(d), 5)
            .bits(distance - static_cast<uint32_t>(base(d)), extra);
    }
    Bytes end_block() {
        symbol(256);
        return finish();
    }
    Bytes finish() {
        if (pending_bits > 0) out.push_back(static_cast<uint8_t>(pending));
        pending_bits = 0;
        return out;
    }
};

// Deflate64 of the data, greedily: the latest earlier place of each three bytes within 64 KiB,
// followed as far as it matches, up to the longest length the format has.
Bytes deflate64_of(const Bytes &data) {
    DeflateWriter w;
    w.fixed_block();
    std::vector<int64_t> latest(1 << 16, -1);
    auto hash = [&](size_t i) {
        return (data[i] * 2654435761u ^ data[i + 1] * 40503u ^ data[i + 2]) & 0xFFFF;
    };
    size_t i = 0;
    while (i < data.size()) {
        size_t length = 0, distance = 0;
        if (i + 3 <= data.size()) {
            const int64_t j = latest[hash(i)];
            if (j >= 0 && i - static_cast<size_t>(j) <= 65536) {
                distance = i - static_cast<size_t>(j);
                while (i + length < data.size() && length < 65538 &&
                       data[i + length] == data[i + length - distance])
                    length++;
            }
        }
        if (length < 3) {
            w.symbol(data[i]);
            length = 1;
        } else {
            w.match(static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
        }
        for (size_t k = i; k < i + length && k + 3 <= data.size(); k++)
            latest[hash(k)] = static_cast<int64_t>(k);
        i += length;
    }
    return w.end_block();
}

constexpr uint16_t FLAG_LZMA_END_MARKER = 0x0002;

// An entry: its decoder, the header fields the decoders read, and its data.
struct Entry {
    const char *what;
    const DecoderLibrary *decoder;
    Bytes data;
    uint16_t flags = 0;
    uint64_t usize = 0; // uSize; over 32 bits only in a ZIP64 block
    bool zip64 = false;
};

void fill_header(const Entry &e) {
    header.flags = e.flags;
    header.uSize = e.zip64 ? SIZE_IN_ZIP64_BLOCK : static_cast<uint32_t>(e.usize);
    const Bytes extra = e.zip64 ? zip64_block({e.usize, e.data.size()}) : Bytes{};
    std::copy(extra.begin(), extra.end(), header.extra);
    header.l_extra = static_cast<uint16_t>(extra.size());
}

// The output of decoding the entry whose data begins the input, offered in blocks of `block`
// bytes with `out_room` bytes of output room per call.
Bytes decode(const Entry &e, const Bytes &input, EntryBudget entry_budget,
             size_t block = IN_BUF_SIZE, int32_t out_room = OUT_BUF_SIZE) {
    subject = e.decoder;
    fill_header(e);
    budget = entry_budget;
    room = out_room;
    return feed(body_decodes_one_entry, chunked(input, block)).output;
}

const EntryBudget OPEN_ENDED = budget_of_length(UINT64_MAX);

std::vector<Entry> entries_of_the_original() {
    return {
        {"stored", &STORED_DECODER, ORIGINAL},
        {"deflate", &DEFLATE_DECODER, deflated(ORIGINAL)},
        {"deflate through the Deflate64 inflater, its codes off", &DEFLATE64_CODES_OFF_DECODER,
         deflated(ORIGINAL)},
        {"Deflate64", &DEFLATE64_DECODER, deflate64_of(ORIGINAL)},
        {"bzip2", &BZIP2_DECODER, bzipped(ORIGINAL)},
        {"LZMA with an end marker", &LZMA_DECODER, zip_lzma(ORIGINAL, true), FLAG_LZMA_END_MARKER},
        {"LZMA up to uSize", &LZMA_DECODER, zip_lzma(ORIGINAL, false), 0, ORIGINAL.size()},
        {"LZMA up to a ZIP64 uSize", &LZMA_DECODER, zip_lzma(ORIGINAL, false), 0, ORIGINAL.size(),
         true},
        {"Zstandard", &ZSTD_DECODER, zstd_frame(ORIGINAL)},
        {"xz", &XZ_DECODER, xz_stream(ORIGINAL)},
        {"xz of several blocks that give their sizes", &XZ_DECODER,
         xz_blocks_with_sizes(ORIGINAL, 32768)},
    };
}

struct Windows {
    size_t block;
    int32_t room;
};
const Windows WINDOWS[] = {{IN_BUF_SIZE, OUT_BUF_SIZE}, {1, OUT_BUF_SIZE}, {IN_BUF_SIZE, 1}};

TEST(BuiltinDecoders, DecodeTheirDataToTheOriginalAndStopAtItsEnd) {
    for (const Entry &e : entries_of_the_original()) {
        // Stored data has no end of its own: only its length ends it.
        const bool ends_itself = e.decoder != &STORED_DECODER;
        for (EntryBudget b : {budget_of_length(e.data.size()), OPEN_ENDED}) {
            if (!ends_itself && b.length == UINT64_MAX) continue;
            for (Windows w : WINDOWS) {
                SCOPED_TRACE(testing::Message()
                             << e.what << ", budget " << b.length << ", blocks of " << w.block
                             << ", room " << w.room);
                const Bytes output = decode(e, cat({e.data, FOLLOWING}), b, w.block, w.room);
                EXPECT_EQ(outcome, Decoded);
                EXPECT_TRUE(output == ORIGINAL) << output.size() << " bytes";
                EXPECT_EQ(left_at, e.data.size());
            }
        }
    }
}

TEST(BuiltinDecoders, ZstandardAndXzDecodeEveryFrameOrStreamOfTheirData) {
    const Bytes both = cat({ORIGINAL, OTHER});
    const struct {
        Entry entry;
        Bytes output;
        size_t taken; // of the entry's data
    } cases[] = {
        {{"two frames", &ZSTD_DECODER, cat({zstd_frame(ORIGINAL), zstd_frame(OTHER)})},
         both,
         zstd_frame(ORIGINAL).size() + zstd_frame(OTHER).size()},
        {{"a skippable frame between", &ZSTD_DECODER,
          cat({zstd_frame(ORIGINAL), skippable_frame(), zstd_frame(OTHER)})},
         both,
         zstd_frame(ORIGINAL).size() + skippable_frame().size() + zstd_frame(OTHER).size()},
        {{"two streams", &XZ_DECODER, cat({xz_stream(ORIGINAL), xz_stream(OTHER)})},
         both,
         xz_stream(ORIGINAL).size() + xz_stream(OTHER).size()},
        // Stream padding, whole groups of four zero bytes, is the data's, as xz takes it.
        {{"padding after the first stream", &XZ_DECODER,
          cat({xz_stream(ORIGINAL), Bytes(4, 0), xz_stream(OTHER)})},
         both,
         xz_stream(ORIGINAL).size() + 4 + xz_stream(OTHER).size()},
        {{"padding after the last stream", &XZ_DECODER, cat({xz_stream(ORIGINAL), Bytes(12, 0)})},
         ORIGINAL,
         xz_stream(ORIGINAL).size() + 12},
        {{"zero bytes short of a group", &XZ_DECODER, cat({xz_stream(ORIGINAL), Bytes(3, 0)})},
         ORIGINAL,
         xz_stream(ORIGINAL).size()},
        {{"a stream of several blocks with sizes, padding, then one of one block", &XZ_DECODER,
          cat({xz_blocks_with_sizes(ORIGINAL, 32768), Bytes(8, 0), xz_stream(OTHER)})},
         both,
         xz_blocks_with_sizes(ORIGINAL, 32768).size() + 8 + xz_stream(OTHER).size()},
        {{"a stream of one block, then one of several with sizes", &XZ_DECODER,
          cat({xz_stream(OTHER), xz_blocks_with_sizes(ORIGINAL, 32768)})},
         cat({OTHER, ORIGINAL}),
         xz_stream(OTHER).size() + xz_blocks_with_sizes(ORIGINAL, 32768).size()},
        {{"zero bytes short of a group between streams", &XZ_DECODER,
          cat({xz_stream(ORIGINAL), Bytes(6, 0), xz_stream(OTHER)})},
         ORIGINAL,
         xz_stream(ORIGINAL).size() + 4},
    };
    for (const auto &c : cases) {
        for (EntryBudget b : {budget_of_length(c.entry.data.size()), OPEN_ENDED}) {
            for (int32_t out_room : {int32_t{OUT_BUF_SIZE}, 1}) {
                SCOPED_TRACE(testing::Message()
                             << c.entry.what << ", budget " << b.length << ", room " << out_room);
                const Bytes output =
                    decode(c.entry, cat({c.entry.data, FOLLOWING}), b, IN_BUF_SIZE, out_room);
                EXPECT_EQ(outcome, Decoded);
                EXPECT_TRUE(output == c.output) << output.size() << " bytes";
                EXPECT_EQ(left_at, c.taken);
            }
        }
    }
}

// Whether another frame or stream follows is told by its first bytes, which a block of input may
// end among: wherever the block ends, near the second's start, both come out, sized or streamed.
TEST(BuiltinDecoders, AFrameOrStreamBeginningNearTheEndOfABlockIsDecoded) {
    const struct {
        Entry entry;
        size_t second; // where the second frame or stream begins
    } cases[] = {
        {{"two Zstandard frames", &ZSTD_DECODER, cat({zstd_frame(ORIGINAL), zstd_frame(OTHER)})},
         zstd_frame(ORIGINAL).size()},
        {{"a skippable frame second", &ZSTD_DECODER,
          cat({zstd_frame(ORIGINAL), skippable_frame(), zstd_frame(OTHER)})},
         zstd_frame(ORIGINAL).size()},
        {{"two xz streams", &XZ_DECODER, cat({xz_stream(ORIGINAL), xz_stream(OTHER)})},
         xz_stream(ORIGINAL).size()},
        {{"two xz streams, the first of several blocks with sizes", &XZ_DECODER,
          cat({xz_blocks_with_sizes(ORIGINAL, 32768), xz_stream(OTHER)})},
         xz_blocks_with_sizes(ORIGINAL, 32768).size()},
        {{"padding before the second xz stream", &XZ_DECODER,
          cat({xz_stream(ORIGINAL), Bytes(8, 0), xz_stream(OTHER)})},
         xz_stream(ORIGINAL).size()},
    };
    for (const auto &c : cases) {
        const Bytes input = cat({c.entry.data, FOLLOWING});
        for (EntryBudget b : {budget_of_length(c.entry.data.size()), OPEN_ENDED}) {
            for (int edge = -8; edge <= 8; edge++) {
                SCOPED_TRACE(testing::Message() << c.entry.what << ", budget " << b.length
                                                << ", a block ends at " << edge);
                const size_t first_block = c.second + static_cast<size_t>(edge);
                subject = c.entry.decoder;
                fill_header(c.entry);
                budget = b;
                room = OUT_BUF_SIZE;
                const Bytes output =
                    feed_with(
                        body_decodes_one_entry,
                        DataInChunks{input.data(), input.size(),
                                     [&](size_t i) { return i == 0 ? first_block : IN_BUF_SIZE; }})
                        .output;
                EXPECT_EQ(outcome, Decoded);
                EXPECT_TRUE(output == cat({ORIGINAL, OTHER})) << output.size() << " bytes";
                EXPECT_EQ(left_at, c.entry.data.size());
            }
        }
    }
}

TEST(BuiltinDecoders, DamagedDataOrDataOverTheMemoryCapFails) {
    const Bytes lzma = zip_lzma(ORIGINAL, true);
    const Entry cases[] = {
        {"deflate: a block of the reserved type", &DEFLATE_DECODER,
         changed(deflated(ORIGINAL), 0, 0x07)},
        {"bzip2: a changed byte, against the block's CRC", &BZIP2_DECODER,
         damaged(bzipped(ORIGINAL))},
        {"LZMA: properties of another size", &LZMA_DECODER, changed(lzma, 2, 4),
         FLAG_LZMA_END_MARKER},
        {"LZMA: an unknown properties byte", &LZMA_DECODER, changed(lzma, 4, 225),
         FLAG_LZMA_END_MARKER},
        {"LZMA: a first byte of the range coder other than 0", &LZMA_DECODER, changed(lzma, 9, 1),
         FLAG_LZMA_END_MARKER},
        {"LZMA: a dictionary of 4 GiB", &LZMA_DECODER, changed(lzma, 8, 0xFF),
         FLAG_LZMA_END_MARKER},
        {"Zstandard: a changed byte, against the frame's checksum", &ZSTD_DECODER,
         damaged(zstd_frame(ORIGINAL, true))},
        {"Zstandard: a window of 2 GiB", &ZSTD_DECODER, zstd_frame_with_window(31)},
        {"xz: a changed byte, against the block's check", &XZ_DECODER,
         damaged(xz_stream(ORIGINAL))},
        {"xz: a dictionary of 4 GiB", &XZ_DECODER, xz_stream_with_dictionary(OTHER, 40)},
        {"xz: a changed byte in a middle block of several with sizes", &XZ_DECODER,
         damaged(xz_blocks_with_sizes(ORIGINAL, 32768))},
    };
    for (const Entry &e : cases) {
        SCOPED_TRACE(e.what);
        decode(e, cat({e.data, FOLLOWING}), budget_of_length(e.data.size()));
        EXPECT_EQ(outcome, Failed);
    }
}

// ZIP's LZMA data of OTHER whose properties say the dictionary is this many bytes.
Bytes zip_lzma_with_dictionary(uint32_t size) {
    Bytes data = zip_lzma(OTHER, true);
    for (int i = 0; i < 4; i++)
        data[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return data;
}

// A frame of "abc" whose window descriptor is this byte: the exponent less 10 in its high five
// bits, eighths of that more in its low three.
Bytes zstd_frame_with_window_byte(uint8_t window) {
    Bytes frame = zstd_frame_with_window(10);
    frame[5] = window;
    return frame;
}

// One edge for every method with a dictionary or window: 1 GiB is within the cap, anything more
// is refused before the decoder takes its memory, and said to be so.
TEST(BuiltinDecoders, ADictionaryOrWindowOverOneGiBIsRefusedAsOverTheMemoryCap) {
    constexpr uint32_t GiB = uint32_t{1} << 30;
    const struct {
        Entry entry;
        bool within;
    } cases[] = {
        {{"LZMA, 1 GiB", &LZMA_DECODER, zip_lzma_with_dictionary(GiB), FLAG_LZMA_END_MARKER}, true},
        {{"LZMA, 1 GiB and a byte", &LZMA_DECODER, zip_lzma_with_dictionary(GiB + 1),
          FLAG_LZMA_END_MARKER},
         false},
        {{"xz, 1 GiB", &XZ_DECODER, xz_stream_with_dictionary(OTHER, 36)}, true},
        {{"xz, 1.5 GiB", &XZ_DECODER, xz_stream_with_dictionary(OTHER, 37)}, false},
        {{"xz of several blocks with sizes, the first of 1 GiB", &XZ_DECODER,
          with_first_dictionary(xz_blocks_with_sizes(OTHER, 16), 36)},
         true},
        {{"xz of several blocks with sizes, the first of 1.5 GiB", &XZ_DECODER,
          with_first_dictionary(xz_blocks_with_sizes(OTHER, 16), 37)},
         false},
        {{"Zstandard, 1 GiB", &ZSTD_DECODER, zstd_frame_with_window_byte(20 << 3)}, true},
        {{"Zstandard, 1 GiB and an eighth", &ZSTD_DECODER,
          zstd_frame_with_window_byte(20 << 3 | 1)},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry.what);
        const Bytes output = decode(c.entry, c.entry.data, OPEN_ENDED);
        EXPECT_EQ(outcome, c.within ? Decoded : Failed);
        EXPECT_EQ(over_memory_cap, !c.within);
        if (c.within) {
            EXPECT_EQ(output, c.entry.decoder == &ZSTD_DECODER ? text("abc") : OTHER);
        }
    }
}

// Damaged data is no reason to name the cap.
TEST(BuiltinDecoders, DamagedDataIsNotOverTheMemoryCap) {
    for (const Entry &e : entries_of_the_original()) {
        if (e.decoder == &STORED_DECODER) continue;
        SCOPED_TRACE(e.what);
        decode(e, cat({damaged(e.data), FOLLOWING}), budget_of_length(e.data.size()));
        EXPECT_FALSE(over_memory_cap);
    }
}

TEST(BuiltinDecoders, AWindowOf1GiBIsWithinTheCap) {
    const Entry e = {"Zstandard: a window of 1 GiB", &ZSTD_DECODER, zstd_frame_with_window(30)};
    EXPECT_EQ(decode(e, e.data, OPEN_ENDED), text("abc"));
    EXPECT_EQ(outcome, Decoded);
}

// LZMA with neither an end marker nor a size before it ends with the bytes offered: a streamed
// entry's, up to the next record signature; a marker ends it too.
TEST(BuiltinDecoders, LzmaWithoutAMarkerOrASizeEndsWithItsBytes) {
    const Entry cases[] = {
        {"without a marker", &LZMA_DECODER, zip_lzma(ORIGINAL, false), FLAG_SIZES_AFTER_DATA},
        {"with a marker", &LZMA_DECODER, zip_lzma(ORIGINAL, true), FLAG_SIZES_AFTER_DATA},
    };
    for (const Entry &e : cases) {
        for (Windows w : WINDOWS) {
            SCOPED_TRACE(testing::Message()
                         << e.what << ", blocks of " << w.block << ", room " << w.room);
            const Bytes output =
                decode(e, cat({e.data, FOLLOWING}), budget_to_next_record(), w.block, w.room);
            EXPECT_EQ(outcome, Decoded);
            EXPECT_TRUE(output == ORIGINAL) << output.size() << " bytes";
            EXPECT_EQ(left_at, e.data.size());
        }
    }
}

TEST(BuiltinDecoders, DataCutShortFails) {
    for (const Entry &e : entries_of_the_original()) {
        if (e.decoder == &STORED_DECODER) continue; // only its length can tell
        for (size_t cut : {size_t{5}, e.data.size() / 2, e.data.size() - 1}) {
            const Bytes input(e.data.begin(), e.data.begin() + cut);
            for (EntryBudget b : {budget_of_length(e.data.size()), OPEN_ENDED}) {
                SCOPED_TRACE(testing::Message()
                             << e.what << ", cut at " << cut << ", budget " << b.length);
                decode(e, input, b);
                EXPECT_EQ(outcome, Failed);
            }
        }
    }
}

// Workers start only for a stream of several blocks that give their sizes, whether or not the
// first block ends in the first offer; every one has ended once the decoding has.
TEST(BuiltinDecoders, XzStartsThreadsOnlyForSeveralBlocksThatGiveTheirSizes) {
    if (threads_now() == 0) GTEST_SKIP() << "no thread list here";
    counting_threads = true;
    const Bytes large = cat({ORIGINAL, noise(300000), ORIGINAL});
    const struct {
        Entry entry;
        Bytes original;
        bool workers;
    } cases[] = {
        {{"one block", &XZ_DECODER, xz_stream(ORIGINAL)}, ORIGINAL, false},
        {{"one block with sizes", &XZ_DECODER, xz_blocks_with_sizes(ORIGINAL, 1 << 20)},
         ORIGINAL,
         false},
        {{"one block with sizes, longer than an input block", &XZ_DECODER,
          xz_blocks_with_sizes(large, 1 << 20)},
         large,
         false},
        {{"several blocks without sizes", &XZ_DECODER, xz_blocks_without_sizes(large, 65536)},
         large,
         false},
        {{"several blocks with sizes", &XZ_DECODER, xz_blocks_with_sizes(ORIGINAL, 32768)},
         ORIGINAL,
         true},
        {{"several blocks with sizes, each longer than an input block", &XZ_DECODER,
          xz_blocks_with_sizes(large, 200000)},
         large,
         true},
    };
    for (const auto &c : cases) {
        for (size_t block : {size_t{7}, size_t{IN_BUF_SIZE}}) {
            SCOPED_TRACE(testing::Message() << c.entry.what << ", blocks of " << block);
            const size_t before = settled_threads();
            most_threads = before;
            const Bytes output = decode(c.entry, cat({c.entry.data, FOLLOWING}), OPEN_ENDED, block);
            EXPECT_EQ(outcome, Decoded);
            EXPECT_TRUE(output == c.original) << output.size() << " bytes";
            EXPECT_EQ(left_at, c.entry.data.size());
            EXPECT_EQ(most_threads > before, c.workers) << most_threads << " threads";
            EXPECT_EQ(settled_threads(), before);
        }
    }
    counting_threads = false;
}

// Runs the decoding of the entry until it has asked for input `reads` times, then ends it as a
// driver that stops the run does: decode_abandon, the body never resumed.
void decode_then_abandon(const Entry &e, size_t reads) {
    static InputBlock input;
    static uint8_t output[OUT_BUF_SIZE];
    subject = e.decoder;
    fill_header(e);
    budget = OPEN_ENDED;
    room = OUT_BUF_SIZE;
    StreamContext *ctx = &test_context;
    ctx->in_cur = ctx->in_start = ctx->in_end = nullptr;
    ctx->in_offset = 0;
    ctx->in_eof = 0;
    ctx->yield_code = YIELD_DONE;
    feed_reset_output(ctx, output);
    const std::vector<Bytes> chunks = chunked(e.data);
    for (size_t i = 0; i < reads;) {
        const int32_t code = coro_run(ctx, body_decodes_one_entry);
        if (code == YIELD_NEED_OUTPUT) feed_reset_output(ctx, output);
        if (code != YIELD_NEED_INPUT) continue;
        refill_input_window(ctx, &input, [&](uint8_t *bytes, size_t) {
            const Bytes &chunk = chunks.at(i++);
            std::memcpy(bytes, chunk.data(), chunk.size());
            return chunk.size();
        });
    }
    decode_abandon();
}

TEST(BuiltinDecoders, AnAbandonedXzDecodingLeavesNoThread) {
    if (threads_now() == 0) GTEST_SKIP() << "no thread list here";
    const Bytes large = cat({ORIGINAL, noise(300000), ORIGINAL});
    const Entry e = {"several blocks with sizes", &XZ_DECODER, xz_blocks_with_sizes(large, 65536)};
    ASSERT_GT(e.data.size(), 4u * IN_BUF_SIZE);
    const size_t before = settled_threads();
    most_threads = before;
    counting_threads = true;
    decode_then_abandon(e, 4);
    counting_threads = false;
    EXPECT_GT(most_threads, before);
    EXPECT_EQ(settled_threads(), before);
    // The next decoding starts clean.
    EXPECT_TRUE(decode(e, e.data, OPEN_ENDED) == large);
    EXPECT_EQ(outcome, Decoded);
}

// Blocks of 60 KiB repeated: back-references of nearly the whole window, of lengths only
// Deflate64's code 285 says, reaching across every edge of the input and output windows.
TEST(BuiltinDecoders, Deflate64ReachesBack64KiBAcrossTheWindowsEdges) {
    const Bytes block = noise(61440);
    const Bytes original = cat({block, block, block, block, block, block});
    const Entry e = {"Deflate64 of repeated blocks", &DEFLATE64_DECODER, deflate64_of(original)};
    ASSERT_LT(e.data.size(), deflate64_of(block).size() + 100); // the repeats are references
    const Windows windows[] = {
        {IN_BUF_SIZE, OUT_BUF_SIZE}, {1, OUT_BUF_SIZE}, {IN_BUF_SIZE, 1}, {7, 65521}, {4093, 7}};
    for (Windows w : windows) {
        SCOPED_TRACE(testing::Message() << "blocks of " << w.block << ", room " << w.room);
        const Bytes output = decode(e, cat({e.data, FOLLOWING}), OPEN_ENDED, w.block, w.room);
        EXPECT_EQ(outcome, Decoded);
        EXPECT_TRUE(output == original) << output.size() << " bytes";
        EXPECT_EQ(left_at, e.data.size());
    }
}

// What the codes Deflate64 changes say, with its codes on and off, and the damage both refuse.
TEST(BuiltinDecoders, Deflate64CodesAndDamage) {
    const Bytes aaa = Bytes(1001, 'a');
    const Bytes window_full = noise(65536);
    DeflateWriter plain;
    plain.deflate64 = false;
    const struct {
        const char *what;
        const DecoderLibrary *decoder;
        Bytes data;
        DecodeOutcome outcome;
        Bytes output;
    } cases[] = {
        {"length 1000 by code 285 and its 16 bits", &DEFLATE64_DECODER,
         DeflateWriter().fixed_block().literals(text("a")).match(1000, 1).end_block(), Decoded,
         aaa},
        {"a distance of 64 KiB by code 31", &DEFLATE64_DECODER,
         DeflateWriter().fixed_block().literals(window_full).match(3, 65536).end_block(), Decoded,
         cat({window_full, Bytes(window_full.begin(), window_full.begin() + 3)})},
        {"codes off: code 285 is 258, with no bits", &DEFLATE64_CODES_OFF_DECODER,
         DeflateWriter(plain).fixed_block().literals(text("a")).match(258, 1).end_block(), Decoded,
         Bytes(259, 'a')},
        {"codes off: distance code 30",
         &DEFLATE64_CODES_OFF_DECODER,
         DeflateWriter().fixed_block().literals(window_full).match(3, 32769).end_block(),
         Failed,
         {}},
        {"a distance past the start of the output",
         &DEFLATE64_DECODER,
         DeflateWriter().fixed_block().literals(text("abc")).match(3, 4).end_block(),
         Failed,
         {}},
        {"a stored block whose length's complement differs",
         &DEFLATE64_DECODER,
         cat({DeflateWriter().bits(1, 3).finish(), {3, 0, 0xFC, 0xFE}, text("abc")}),
         Failed,
         {}},
        {"a block of the reserved type",
         &DEFLATE64_DECODER,
         DeflateWriter().bits(7, 3).finish(),
         Failed,
         {}},
        // Dynamic headers: 257 and 1 lengths, then the code lengths' code of 3 bits each.
        {"an over-subscribed code lengths' code",
         &DEFLATE64_DECODER,
         DeflateWriter()
             .bits(5, 3)
             .bits(0, 10)
             .bits(0, 4)
             .bits(1, 3)
             .bits(1, 3)
             .bits(1, 3)
             .bits(0, 3)
             .bits(0, 16)
             .finish(),
         Failed,
         {}},
        {"an incomplete code lengths' code",
         &DEFLATE64_DECODER,
         DeflateWriter()
             .bits(5, 3)
             .bits(0, 10)
             .bits(0, 4)
             .bits(1, 3)
             .bits(0, 9)
             .bits(0, 16)
             .finish(),
         Failed,
         {}},
    };
    for (const auto &c : cases) {
        for (Windows w : WINDOWS) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ", blocks of " << w.block << ", room " << w.room);
            const Entry e = {c.what, c.decoder, c.data};
            const Bytes output = decode(e, cat({e.data, FOLLOWING}), OPEN_ENDED, w.block, w.room);
            EXPECT_EQ(outcome, c.outcome);
            if (c.outcome == Decoded) {
                EXPECT_TRUE(output == c.output) << output.size() << " bytes";
                EXPECT_EQ(left_at, e.data.size());
            }
        }
    }
}

TEST(BuiltinDecoders, RefuseToStartWithoutTheLocalHeader) {
    for (const DecoderLibrary *d :
         {&STORED_DECODER, &DEFLATE_DECODER, &DEFLATE64_DECODER, &DEFLATE64_CODES_OFF_DECODER,
          &BZIP2_DECODER, &LZMA_DECODER, &ZSTD_DECODER, &XZ_DECODER}) {
        EXPECT_NE(d->Init(), 0);
    }
}

} // namespace
