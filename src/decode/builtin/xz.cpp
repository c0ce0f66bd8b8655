// Method 95: xz through liblzma's stream decoders, every stream of the data. liblzma ends a
// stream at its footer's last byte; the bytes after it decide whether another stream follows,
// else the decoding ends before them. Stream padding (groups of four zero bytes) after a stream
// is taken, as xz takes it, between streams and at the end of the data.
//
// Threads: a stream of several blocks that give their sizes (xz's threaded format) goes to
// liblzma's multi-threaded decoder, one worker per core, fewer where the threading limit allows
// no more; every other stream to the single-threaded decoder in the calling thread
// (choose_decoder tells them apart, by the rule the reference xz library follows). Workers read
// liblzma's copy of the input and write its own buffers, which lzma_code copies out in the
// calling thread, so no worker touches the pump's windows after a call returns. lzma_end joins
// every worker: in Quit, also where the pump abandons a decoding, and when the next stream
// starts another decoder.
#include "decode/builtin.h"
#include "decode/builtin/liblzma_step.h"
#include "decode/builtin/step_answer.h"

#include <lzma.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr uint8_t XZ_MAGIC[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr int32_t PADDING_GROUP = 4;
// liblzma counts its own tables with the dictionary; the next dictionary size after 1 GiB is
// 1.5 GiB, so this allowance leaves exactly 1 GiB the largest accepted.
constexpr uint64_t MEMORY_LIMIT = BUILTIN_MEMORY_CAP + (uint64_t{1} << 20);
// The most held while choosing: the first block of a stream, which a worker would hold too.
constexpr size_t HELD_CAP = size_t{BUILTIN_MEMORY_CAP / 16};

enum class Phase : uint8_t {
    Choosing, // no decoder yet: the stream's first bytes are looked at, and held if need be
    Single,   // the single-threaded decoder runs in the calling thread
    Threaded, // the multi-threaded decoder runs, its workers beside the calling thread
};

lzma_stream stream;
lzma_mt threaded_options;
Progress progress;
Phase phase;
// Bytes of the stream consumed while choosing and not yet given to liblzma.
uint8_t held[HELD_CAP];
size_t held_len, held_fed;

uint32_t thread_count() {
    const uint32_t cores = lzma_cputhreads();
    return cores != 0 ? cores : 1; // 0: the core count is unknown
}

// What workers' buffers may take: a quarter of the machine's memory, as xz allows its threaded
// decoder by default, and no more than a quarter of the cap, which leaves the rest to blocks
// decoded in the calling thread when the workers' share is used up.
uint64_t threading_limit() {
    const uint64_t ram = lzma_physmem();
    constexpr uint64_t QUARTER_CAP = BUILTIN_MEMORY_CAP / 4;
    return ram != 0 && ram / 4 < QUARTER_CAP ? ram / 4 : QUARTER_CAP;
}

void start_decoder(Phase decoder) {
    phase = decoder;
    lzma_ret started;
    if (decoder == Phase::Threaded) {
        threaded_options = {};
        threaded_options.threads = thread_count();
        // Over the stop limit a block fails; over the threading limit liblzma takes fewer
        // workers, down to decoding in the calling thread.
        threaded_options.memlimit_stop = MEMORY_LIMIT;
        threaded_options.memlimit_threading = threading_limit();
        started = lzma_stream_decoder_mt(&stream, &threaded_options);
    } else {
        started = lzma_stream_decoder(&stream, MEMORY_LIMIT, 0);
    }
    if (started != LZMA_OK) progress.failed = true;
}

void start_choosing() {
    phase = Phase::Choosing;
    held_len = held_fed = 0;
}

int32_t xz_init_for_entry(const LocalFileHeader *) {
    stream = LZMA_STREAM_INIT;
    progress = {};
    start_choosing();
    return 0;
}

constexpr size_t STREAM_HEADER = 12;
constexpr uint8_t BLOCK_HAS_COMPRESSED_SIZE = 0x40;
constexpr uint8_t INDEX_INDICATOR = 0x00;

// The stream's byte at i of those seen: the held ones, then the offered ones.
uint8_t seen_at(const uint8_t *in, size_t i) {
    return i < held_len ? held[i] : in[i - held_len];
}

// The choice, or LookFurther: too few seen to make it, `needed` the bytes to see first.
enum class Choice : uint8_t { Single, Threaded, LookFurther };
struct Decision {
    Choice choice;
    size_t needed;
};

// Workers can only help with a second block whose sizes are given: liblzma hands a worker
// nothing else, and starting one costs more than a small stream takes to decode. So the
// threaded decoder gets a stream whose first block gives its compressed size and is followed
// by another block, where the index indicator would stand after a lone block's padding and
// check. Everything else goes to the single-threaded decoder: one block, blocks without sizes
// (xz's writers give the sizes of every block or of none), no block, and what is not an xz
// stream, which either decoder rejects alike. A first block longer than HELD_CAP is not waited
// for: liblzma's own limit then decides whether a worker takes it.
Decision choose_decoder(const uint8_t *in, size_t seen) {
    for (size_t i = 0; i < sizeof XZ_MAGIC && i < seen; i++)
        if (seen_at(in, i) != XZ_MAGIC[i]) return {Choice::Single, 0};
    if (seen < STREAM_HEADER + 2) return {Choice::LookFurther, STREAM_HEADER + 2};
    const uint8_t stream_flags = seen_at(in, 7);
    if (seen_at(in, 6) != 0 || stream_flags > LZMA_CHECK_ID_MAX) return {Choice::Single, 0};
    const uint8_t size_byte = seen_at(in, STREAM_HEADER);
    const uint8_t block_flags = seen_at(in, STREAM_HEADER + 1);
    if (size_byte == 0 || !(block_flags & BLOCK_HAS_COMPRESSED_SIZE)) return {Choice::Single, 0};
    const size_t header_end = STREAM_HEADER + lzma_block_header_size_decode(size_byte);
    if (seen < header_end) return {Choice::LookFurther, header_end};
    // The compressed size: a variable-length integer after the flags, 7 bits a byte.
    lzma_vli compressed = 0;
    bool complete = false;
    for (size_t at = STREAM_HEADER + 2, shift = 0; !complete && at < header_end && shift < 63;
         shift += 7) {
        const uint8_t b = seen_at(in, at++);
        compressed |= lzma_vli{b & 0x7Fu} << shift;
        complete = !(b & 0x80);
    }
    if (!complete || compressed == 0) return {Choice::Single, 0}; // damaged: the decoder says so
    if (compressed > HELD_CAP) return {Choice::Threaded, 0};
    const size_t check = lzma_check_size(static_cast<lzma_check>(stream_flags));
    const size_t block_end =
        header_end + ((static_cast<size_t>(compressed) + 3) & ~size_t{3}) + check;
    if (block_end + 1 > HELD_CAP) return {Choice::Threaded, 0};
    if (seen <= block_end) return {Choice::LookFurther, block_end + 1};
    return {seen_at(in, block_end) == INDEX_INDICATOR ? Choice::Single : Choice::Threaded, 0};
}

// Takes the offer into the held bytes while the choice needs more, else starts the decoder it
// chose; whether the offer was held. A stream that ends before the choice is cut short: the
// single-threaded decoder reports it.
bool offer_held_while_choosing(const uint8_t *in, int32_t in_count) {
    const size_t offered = static_cast<size_t>(in_count);
    const Decision d = choose_decoder(in, held_len + offered);
    if (d.choice == Choice::LookFurther && offered > 0) {
        // The choice needed more than was seen, so all of it fits below `needed`.
        std::memcpy(held + held_len, in, offered);
        held_len += offered;
        return true;
    }
    start_decoder(d.choice == Choice::Threaded ? Phase::Threaded : Phase::Single);
    return false;
}

// One liblzma call on the windows. Where the threaded decoder can take no input, it waits in a
// call without input until a worker gives output or frees its place; and once no more input
// comes, LZMA_FINISH has it wait for all its workers can give.
Step code(const uint8_t *in, int32_t in_count, uint8_t *out, int32_t out_count) {
    const Step step =
        liblzma_step(&stream, in, in_count, out, out_count, in_count == 0 ? LZMA_FINISH : LZMA_RUN);
    const bool idle = step.consumed == 0 && step.written == 0 && !step.ended && !step.failed;
    if (phase != Phase::Threaded || in_count == 0 || !idle) return step;
    return liblzma_step(&stream, nullptr, 0, out, out_count, LZMA_RUN);
}

// Gives liblzma the held bytes until it gives something back. They were reported consumed
// when held, so this call answers with output only.
int32_t decode_held(uint8_t *out, int32_t *out_count) {
    Step step = {0, 0, false, false, false};
    while (held_fed < held_len && step.written == 0 && !step.ended && !step.failed) {
        step = code(held + held_fed, static_cast<int32_t>(held_len - held_fed), out, *out_count);
        held_fed += static_cast<size_t>(step.consumed);
        if (step.consumed == 0) break;
    }
    *out_count = step.written;
    if (step.failed)
        return step.over_memory_cap ? answer_over_memory_cap(&progress) : answer_failed(&progress);
    // A stream's end lies past its first block, so it cannot come from the held bytes alone.
    if (step.ended) return answer_failed(&progress);
    return ANSWER_MORE;
}

// Whether the offered bytes begin another stream.
NextFrame next_stream(const uint8_t *in, int32_t in_count) {
    static constexpr uint8_t WHOLE[sizeof XZ_MAGIC] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return frame_magic_at(in, in_count, XZ_MAGIC, WHOLE, sizeof XZ_MAGIC);
}

// The stream padding that begins the offered bytes: its whole groups of four zero bytes, or -1
// where the offer ends before a group that so far holds only zeros.
int32_t padding_at(const uint8_t *in, int32_t in_count) {
    int32_t padding = 0;
    while (padding < in_count && in[padding] == 0)
        padding++;
    if (padding == in_count && padding % PADDING_GROUP != 0) return -1;
    return padding - padding % PADDING_GROUP;
}

int32_t xz_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (progress.ended && progress.unreported == 0 && *in_count > 0) {
        const int32_t padding = padding_at(in, *in_count);
        if (padding < 0) return answer_show_more(in_count, out_count);
        if (padding > 0) { // it belongs to the data, as the stream before it does
            *in_count = padding;
            *out_count = 0;
            return 1;
        }
        const NextFrame next = next_stream(in, *in_count);
        if (next == NextFrame::TooFewToTell) return answer_show_more(in_count, out_count);
        if (next == NextFrame::Follows) {
            progress.ended = false;
            start_choosing();
        }
    }
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    if (phase == Phase::Choosing && offer_held_while_choosing(in, *in_count)) {
        *out_count = 0;
        return 1;
    }
    if (progress.failed) return answer_left(&progress, in_count, out_count);
    if (held_fed < held_len) return decode_held(out, out_count);
    const Step step = code(in, *in_count, out, *out_count);
    return answer_step(&progress, step, in_count, out_count);
}

int32_t xz_quit(void) {
    lzma_end(&stream);
    return 0;
}

} // namespace

const DecoderLibrary XZ_DECODER = {refuse_without_header, xz_decompress, xz_quit,
                                   xz_init_for_entry};
