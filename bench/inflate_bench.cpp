// The Deflate64 inflater and the deflate decoder (ISA-L's inflate) against zlib's inflate, run
// by hand: all decode the same deflate streams (the inflater with its Deflate64 codes off), in
// the pump's 64 KiB windows, best of several interleaved rounds; the inflater's time over
// zlib's is the row to hold under 1.5.
#include "decode/builtin.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Signed 32 bits, as the decoder's in and out counts are; both decode loops offer at most this
// much input and room per call.
constexpr int32_t WINDOW = 65536;
constexpr int ROUNDS = 7;

// Shared by both generators and fixed at the start, so the data depends on the order of the calls:
// text first, then binary.
uint32_t seed = 1;
uint32_t next_random() {
    // Unsigned arithmetic wraps modulo 2^32. The low bits of such a generator repeat soonest, so
    // the lowest eight are dropped: seed 1 becomes 1103527590 and returns 4310654, which modulo 12
    // picks "entry ".
    seed = seed * 1103515245 + 12345;
    return seed >> 8;
}

// Words in a random order, as text.
Bytes text_data(size_t size) {
    static const char *words[] = {"stream ", "walk ", "entry ", "header ", "the ", "of ",
                                  "data\n",  "zip ",  "and ",   "record ", "a ",   "local "};
    Bytes b;
    // Whole words are appended, so the result can pass size by up to 6 bytes; callers go by the
    // size of what is returned.
    while (b.size() < size) {
        const char *w = words[next_random() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    return b;
}

// Binary between structure and noise: records of counters, runs and random bytes.
Bytes binary_data(size_t size) {
    Bytes b;
    while (b.size() < size) {
        const uint32_t kind = next_random() % 4;
        const size_t n = 16 + next_random() % 512;
        // The kind holds for the whole record of 16 to 527 bytes. The counter wraps after 255; the
        // last kind climbs 7 every 16 bytes of total length, so at length 100 it gives 700 >> 4 =
        // 43.
        for (size_t i = 0; i < n; i++)
            b.push_back(kind == 0   ? static_cast<uint8_t>(next_random())
                        : kind == 1 ? static_cast<uint8_t>(i)
                        : kind == 2 ? uint8_t{0}
                                    : static_cast<uint8_t>(b.size() * 7 >> 4));
    }
    return b;
}

// Negative window bits give raw deflate, without zlib's header and checksum. The output has
// deflateBound's size, so a single Z_FINISH call can complete the stream.
Bytes deflated(const Bytes &data, int level) {
    z_stream s = {};
    deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef *>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Decodes the stream as the pump offers it; the output's size, or 0 where it failed.
size_t decode(const DecoderLibrary &d, const Bytes &stream, Bytes &out) {
    d.InitForEntry(nullptr);
    size_t at = 0, written = 0;
    for (;;) {
        int32_t in_count = static_cast<int32_t>(std::min<size_t>(WINDOW, stream.size() - at));
        int32_t out_count = WINDOW;
        // There must be a full window of room before each call. The buffer is never shrunk, so
        // later rounds seldom pay for growth, and its size says nothing about how much was
        // decoded.
        if (written + WINDOW > out.size()) out.resize(written + WINDOW);
        const int32_t answer =
            d.Decompress(stream.data() + at, &in_count, out.data() + written, &out_count);
        // Answer 1 means input was taken and nothing written, so out_count is not added. On other
        // answers the input position stays and the same bytes are offered again.
        if (answer == 1) {
            at += static_cast<size_t>(in_count);
            continue;
        }
        if (answer < 0) return 0;
        // Added before the test for 0, because the final answer can carry the last bytes.
        written += static_cast<size_t>(out_count);
        if (answer == 0) break;
    }
    d.Quit();
    return written;
}

// zlib's raw inflate in the same windows, the reference.
size_t decode_zlib(const Bytes &stream, Bytes &out) {
    z_stream s = {};
    inflateInit2(&s, -MAX_WBITS);
    size_t at = 0, written = 0;
    int result = Z_OK;
    // Any result but Z_OK ends the loop. A truncated stream ends it too: with no input left and no
    // progress possible, inflate returns Z_BUF_ERROR.
    while (result == Z_OK) {
        if (written + WINDOW > out.size()) out.resize(written + WINDOW);
        const size_t in_count = std::min<size_t>(WINDOW, stream.size() - at);
        s.next_in = const_cast<Bytef *>(stream.data() + at);
        s.avail_in = static_cast<uInt>(in_count);
        s.next_out = out.data() + written;
        s.avail_out = WINDOW;
        result = inflate(&s, Z_NO_FLUSH);
        // inflate may stop with input left when the window is full, so only what it consumed is
        // passed over.
        at += in_count - s.avail_in;
        written += WINDOW - s.avail_out;
    }
    inflateEnd(&s);
    return result == Z_STREAM_END ? written : 0;
}

// Times one decoding, by zlib where d is null. The clock is read before the comparison, which
// therefore costs the result nothing.
double seconds(const DecoderLibrary *d, const Bytes &stream, const Bytes &original) {
    static Bytes out;
    const auto start = std::chrono::steady_clock::now();
    const size_t size = d ? decode(*d, stream, out) : decode_zlib(stream, out);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The sizes are compared first, which keeps memcmp within both buffers; a failed decoding's 0
    // is caught here as well.
    if (size != original.size() || std::memcmp(out.data(), original.data(), size) != 0) {
        std::fprintf(stderr, "the output differs from the original\n");
        std::exit(1);
    }
    return s;
}

} // namespace

int main() {
    const struct {
        const char *what;
        Bytes data;
    } inputs[] = {{"text", text_data(64 << 20)}, {"binary", binary_data(64 << 20)}};
    std::printf("%-8s %5s %8s %12s %12s %12s %7s\n", "data", "level", "MiB", "zlib MiB/s",
                "ISA-L MiB/s", "own MiB/s", "own/zlib");
    for (const auto &in : inputs) {
        for (int level : {1, 6, 9}) {
            // Compressed once per level, outside the timing, so all three decoders read identical
            // bytes.
            const Bytes stream = deflated(in.data, level);
            double zlib_best = 1e9, isal_best = 1e9, own_best = 1e9;
            for (int round = 0; round < ROUNDS; round++) {
                zlib_best = std::min(zlib_best, seconds(nullptr, stream, in.data));
                isal_best = std::min(isal_best, seconds(&DEFLATE_DECODER, stream, in.data));
                own_best =
                    std::min(own_best, seconds(&DEFLATE64_CODES_OFF_DECODER, stream, in.data));
            }
            const double mib = static_cast<double>(in.data.size()) / (1 << 20);
            // The middle columns are rates, where more is better; the last divides times, where
            // less is better: 0.30 s against zlib's 0.25 s prints 1.20.
            std::printf("%-8s %5d %8.0f %12.0f %12.0f %12.0f %7.2f\n", in.what, level, mib,
                        mib / zlib_best, mib / isal_best, mib / own_best, own_best / zlib_best);
        }
    }
    return 0;
}
