// Fuzz target: the Deflate64 inflater with its codes off against zlib's raw inflate, on whole
// inputs: both succeed with the same bytes and end at the same input byte, or both fail; then
// the same stream with the codes on, which only keeps to the contract (no reference to hold it
// against). Input:
// an 8-byte header, then the data. Header byte 0, bit 0: the data is compressed by zlib first
// (byte 1 choosing level, strategy and window), and with bit 1 one bit of that stream at bytes
// 6-7 is flipped; otherwise the data is the stream itself. Bytes 2-3 size the input windows,
// bytes 4-5 the output room, so the inflater stops and resumes all over its states.
#include "check.h"
#include "decode/builtin.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// More output than this is not compared: the input is left alone.
constexpr size_t OUTPUT_CAP = size_t{4} << 20;
constexpr int32_t WINDOW_MAX = 65536;

struct Decoded {
    bool ended; // the stream's end was reached, not a failure or the cap
    Bytes output;
    size_t consumed;
};

Decoded zlib_inflate(const Bytes &stream) {
    z_stream s = {};
    inflateInit2(&s, -MAX_WBITS);
    static uint8_t out[OUTPUT_CAP];
    s.next_in = const_cast<Bytef *>(stream.data());
    s.avail_in = static_cast<uInt>(stream.size());
    s.next_out = out;
    s.avail_out = static_cast<uInt>(OUTPUT_CAP);
    const int result = inflate(&s, Z_FINISH);
    Decoded d = {result == Z_STREAM_END, Bytes(out, out + s.total_out), 0};
    d.consumed = s.total_in;
    inflateEnd(&s);
    return d;
}

Bytes zlib_deflate(const uint8_t *data, size_t size, uint8_t choice) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    z_stream s = {};
    deflateInit2(&s, choice % 10, Z_DEFLATED, -(9 + (choice / 50) % 7), 8,
                 strategies[(choice / 10) % 5]);
    Bytes out(deflateBound(&s, size) + 16);
    s.next_in = const_cast<Bytef *>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    CHECK(deflate(&s, Z_FINISH) == Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

int32_t window_size(uint8_t b) {
    return b == 0 ? WINDOW_MAX : int32_t{b} * b;
}

// The inflater driven as the pump drives it, with the windows the header asks for.
Decoded inflater_inflate(const DecoderLibrary &d, const Bytes &stream, const uint8_t *header) {
    CHECK(d.InitForEntry(nullptr) == 0);
    Decoded r = {false, {}, 0};
    static uint8_t out[WINDOW_MAX];
    // After output the same input comes again, as the pump offers it; so the input window
    // changes only once some is consumed.
    size_t calls = 0, consumptions = 0;
    for (;;) {
        CHECK(++calls < 64 * (stream.size() + OUTPUT_CAP) + 1000);
        const size_t left = stream.size() - r.consumed;
        const int32_t in_window = window_size(header[2 + consumptions % 2]);
        int32_t in_count =
            left < static_cast<size_t>(in_window) ? static_cast<int32_t>(left) : in_window;
        int32_t out_count = window_size(header[4 + calls % 2]);
        const int32_t in_offered = in_count, out_offered = out_count;
        const int32_t answer = d.Decompress(stream.data() + r.consumed, &in_count, out, &out_count);
        if (answer == 1) {
            CHECK(in_offered > 0 && in_count >= 0 && in_count <= in_offered);
            r.consumed += static_cast<size_t>(in_count);
            consumptions++;
            continue;
        }
        CHECK(out_count >= 0 && out_count <= out_offered);
        r.output.insert(r.output.end(), out, out + out_count);
        if (r.output.size() > OUTPUT_CAP) break;
        if (answer <= 0) {
            r.ended = answer == 0;
            break;
        }
    }
    d.Quit();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 8) return -1;
    const uint8_t *header = input;
    Bytes stream;
    if (input[0] & 1) {
        stream = zlib_deflate(input + 8, size - 8, input[1]);
        if ((input[0] & 2) && !stream.empty()) {
            const size_t bit = (size_t{input[6]} | size_t{input[7]} << 8) % (stream.size() * 8);
            stream[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
    } else {
        stream.assign(input + 8, input + size);
    }
    const Decoded expected = zlib_inflate(stream);
    if (!expected.ended && expected.output.size() == OUTPUT_CAP) return 0;
    const Decoded got = inflater_inflate(DEFLATE64_CODES_OFF_DECODER, stream, header);
    CHECK(got.ended == expected.ended);
    if (got.ended) {
        CHECK(got.output == expected.output);
        CHECK(got.consumed == expected.consumed);
    }
    if ((input[0] & 3) == 1) CHECK(got.ended);
    inflater_inflate(DEFLATE64_DECODER, stream, header);
    return 0;
}
