// The built-in decoders through the pump, on data made by each library's own encoder: each
// decodes its data to the original and stops at the data's end, whatever the input's blocks and
// the output's room; damaged data, data cut short and data over the memory cap fail. xz streams
// of several blocks that give their sizes decode on worker threads, which end with the decoding.
#include "decode/builtin.h"
#include "support/feeder.h"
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

// Threads of this process, as Linux lists them (0 elsewhere); while counting, the most seen
// after a call.
size_t threads_now() {
#ifdef __linux__
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
#else
    return 0;
#endif
}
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

Bytes skippable_frame() {
    Bytes frame;
    frame.reserve(8); // without it GCC 12 sees the first push_back write out of bounds
    put32(frame, ZSTD_MAGIC_SKIPPABLE_START + 5);
    put32(frame, 3);
    return cat({frame, text("xyz")});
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

// A thread that was joined can still stand in /proc a moment longer: the count once it has held
// still for 20 ms (after a second, whatever it is).
size_t settled_threads() {
    size_t n = threads_now();
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = threads_now();
        if (now == n) break;
        n = now;
    }
    return n;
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

TEST(BuiltinDecoders, RefuseToStartWithoutTheLocalHeader) {
    for (const DecoderLibrary *d : {&STORED_DECODER, &DEFLATE_DECODER, &BZIP2_DECODER,
                                    &LZMA_DECODER, &ZSTD_DECODER, &XZ_DECODER}) {
        EXPECT_NE(d->Init(), 0);
    }
}

} // namespace
