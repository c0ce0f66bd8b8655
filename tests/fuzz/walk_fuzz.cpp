// Fuzz target: the whole walk in-process, with the real pump, coroutine and walk bodies, over
// archives the fuzzer writes, and copying decoders whose behaviour the input chooses. What the
// walk must give (budgets, stored bytes, the exit status) comes from a reading of the input of
// the target's own (walk_model.h).
// Input: a 20-byte header (zeros: decode mode, plain file, well-behaved decoders), then the stream.
#include "copy_decoder.h"
#include "decode/decode.h"
#include "driver/driver.h"
#include "support/feeder.h"
#include "walk/walk.h"
#include "walk_model.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr size_t HEADER_SIZE = 20;

enum Flags : uint8_t {
    CHUNKED = 1,       // served in chunks of chosen sizes by a loop like the pump's
    DUMP_MODE = 2,     // dump_body instead of decode_body
    NEAR_BOUNDARY = 4, // padded in front so a 64 KiB block ends inside the first 4 KiB
    READ_FAILS = 8,    // a read fails at a chosen offset
    WRITE_FAILS = 16,  // a write comes up short at a chosen offset
};

StreamContext &context = test_context;
CopyDecoder mp3, jpeg;

} // namespace

const DecoderLibrary MP3_LIBRARY = {
    [] { return mp3.init(); },
    [](const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        return mp3.decompress(in, in_count, out, out_count);
    },
    [] { return mp3.quit(); },
    nullptr,
};
const DecoderLibrary JPEG_LIBRARY = {
    [] { return jpeg.init(); },
    [](const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        return jpeg.decompress(in, in_count, out, out_count);
    },
    [] { return jpeg.quit(); },
    nullptr,
};

namespace {

uint16_t u16_at(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The input stream: `padding` zero bytes, then the data; reads fail from fail_at on.
struct Source {
    const uint8_t *data;
    size_t padding, size, at, fail_at;
    bool failed;
};

ssize_t source_read(void *cookie, char *buffer, size_t size) {
    Source *s = static_cast<Source *>(cookie);
    if (s->at >= s->fail_at) {
        s->failed = true;
        errno = EIO;
        return -1;
    }
    size_t end = std::min(s->padding + s->size, s->fail_at);
    size_t n = std::min(size, end - s->at);
    size_t zeros = s->at < s->padding ? std::min(n, s->padding - s->at) : 0;
    std::memset(buffer, 0, zeros);
    if (n > zeros) std::memcpy(buffer + zeros, s->data + (s->at + zeros - s->padding), n - zeros);
    s->at += n;
    return static_cast<ssize_t>(n);
}

// The output: keeps what it accepts; from fail_at on it accepts nothing more.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t fail_at;
    bool failed;
};

ssize_t sink_write(void *cookie, const char *buffer, size_t size) {
    Sink *s = static_cast<Sink *>(cookie);
    size_t n = std::min(size, s->fail_at - s->bytes.size());
    s->bytes.insert(s->bytes.end(), buffer, buffer + n);
    if (n < size) s->failed = walk_abandoned = true;
    return static_cast<ssize_t>(n);
}

Sink sink;
Source source;

// Made once: a stream per run would cost each run allocations; clearerr readies them again. The
// pump's reads are as large as the input's buffer, so stdio hands them straight to source_read
// and keeps nothing back for the next run; the output is unbuffered, each write seen whole.
std::FILE *input_stream;
std::FILE *output_stream;
char input_stream_buffer[IN_BUF_SIZE];

// The real pump over stdio streams; returns its status and checks it against what happened.
void run_pump(CoroBody body, const uint8_t *header, const uint8_t *data, size_t size) {
    uint8_t flags = header[0];
    source = {data, 0, size, 0, SIZE_MAX, false};
    if (flags & NEAR_BOUNDARY) source.padding = IN_BUF_SIZE - u16_at(header + 1) % 4096;
    if (flags & READ_FAILS) source.fail_at = u16_at(header + 3);
    sink.bytes.clear();
    sink.fail_at = flags & WRITE_FAILS ? size_t{u16_at(header + 5)} * 4 : SIZE_MAX;
    sink.failed = false;
    // The walk sees the input up to a failed read, as if it ended there.
    const size_t padding = std::min(source.padding, source.fail_at);
    walk_model.start(data, padding, std::min(source.padding + size, source.fail_at) - padding,
                     body == decode_body);

    std::clearerr(input_stream);
    std::clearerr(output_stream);
    int status = pump(&context, body, input_stream, output_stream);

    // After a failed write the walk stops short; else it read all the model reads.
    if (!sink.failed) walk_model.finish();
    int expected = sink.failed     ? EXIT_WRITE_FAILED
                   : source.failed ? EXIT_READ_FAILED
                                   : walk_model.status();
    CHECK(status == expected);
    CHECK(sink.bytes.size() <= decoded_by_libraries.size());
    CHECK(std::equal(sink.bytes.begin(), sink.bytes.end(), decoded_by_libraries.begin()));
    if (!sink.failed) CHECK(sink.bytes.size() == decoded_by_libraries.size());
}

// Both decoders as new, with nothing decoded yet.
void start_decoders(CopyConfig mp3_config, CopyConfig jpeg_config) {
    mp3.reset(&context, METHOD_MP3, mp3_config);
    jpeg.reset(&context, METHOD_JPEG, jpeg_config);
    decoded_by_libraries.clear();
    any_decoding_active = false;
    walk_abandoned = false;
}

// The listing, caught where a run's listing must be compared with another's.
std::vector<uint8_t> listing;
std::FILE *listing_stream;
std::FILE *null_stream;

ssize_t listing_write(void *, const char *buffer, size_t size) {
    listing.insert(listing.end(), buffer, buffer + size);
    return static_cast<ssize_t>(size);
}

// The walk over memory in chunks of the sizes chunk_size(i) gives: its status is not made,
// so the two marks it would be made from are checked against the model.
template <typename ChunkSize>
void walk_in_chunks(CoroBody body, const uint8_t *data, size_t size, ChunkSize chunk_size) {
    walk_model.start(data, 0, size, body == decode_body);
    sink.bytes = feed_with(body, DataInChunks<ChunkSize>{data, size, chunk_size}).output;
    walk_model.finish();
    CHECK(context.entry_not_decoded == walk_model.not_decoded);
    CHECK(context.in_cut == walk_model.not_whole());
    CHECK(sink.bytes == decoded_by_libraries);
}

// Chunk sizes from the input, so that records and fields straddle window ends anywhere.
void run_chunked(CoroBody body, const uint8_t *header, const uint8_t *data, size_t size) {
    walk_in_chunks(body, data, size,
                   [header](size_t read) { return size_t(size_from_byte(header[7 + read % 4])); });
}

// Where the decoders' behaviour does not hang on how the input is cut (no early end, no breach),
// nothing may: the listing and the output of the run in chunks equal those of whole blocks.
bool cut_independent(const CopyConfig &c) {
    return c.breach == Breach::None && c.stop == 0;
}

void run_chunked_against_whole_blocks(CoroBody body, const uint8_t *header, const uint8_t *data,
                                      size_t size) {
    static std::vector<uint8_t> listing_in_chunks, output_in_chunks;
    stdout = listing_stream;
    listing.clear();
    run_chunked(body, header, data, size);
    std::fflush(stdout);
    listing_in_chunks = listing;
    output_in_chunks = sink.bytes;

    start_decoders(mp3.config, jpeg.config);
    listing.clear();
    walk_in_chunks(body, data, size, [](size_t) { return IN_BUF_SIZE; });
    std::fflush(stdout);
    stdout = null_stream;
    CHECK(listing == listing_in_chunks);
    CHECK(sink.bytes == output_in_chunks);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    input_stream = fopencookie(&source, "r", {source_read, nullptr, nullptr, nullptr});
    output_stream = fopencookie(&sink, "w", {nullptr, sink_write, nullptr, nullptr});
    std::setvbuf(input_stream, input_stream_buffer, _IOFBF, sizeof input_stream_buffer);
    std::setvbuf(output_stream, nullptr, _IONBF, 0);
    listing_stream = fopencookie(nullptr, "w", {nullptr, listing_write, nullptr, nullptr});
    // Otherwise the listing is formatted in full but kept off the fuzzer's terminal.
    null_stream = std::freopen("/dev/null", "w", stdout);
    return input_stream && output_stream && listing_stream && null_stream ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    uint8_t header[HEADER_SIZE] = {};
    std::memcpy(header, input, std::min(size, HEADER_SIZE));
    const uint8_t *data = input + std::min(size, HEADER_SIZE);
    size_t data_size = size - std::min(size, HEADER_SIZE);

    start_decoders(copy_config_from(header + 11), copy_config_from(header + 15));

    CoroBody body = header[0] & DUMP_MODE ? dump_body : decode_body;
    if (header[0] & CHUNKED && cut_independent(mp3.config) && cut_independent(jpeg.config))
        run_chunked_against_whole_blocks(body, header, data, data_size);
    else if (header[0] & CHUNKED)
        run_chunked(body, header, data, data_size);
    else
        run_pump(body, header, data, data_size);

    // Every decoding that began was ended, once, whatever stopped the run.
    CHECK(!any_decoding_active);
    CHECK(mp3.quits == mp3.started && jpeg.quits == jpeg.started);
    if (header[0] & DUMP_MODE) CHECK(mp3.started + jpeg.started == 0);
    return 0;
}
