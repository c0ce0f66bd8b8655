// Fuzz target: the two reference decoder libraries behind the real decode pump, on fuzzed xz and
// JPEG XL data. Input: one byte choosing the library (bit 0) and four input chunk sizes, then the
// entry's data. Traps on any breach of the library's side of the contract.
#include "check.h"
#include "decode/decode.h"
#include "decode/decoder_abi.h"
#include "support/feeder.h"

namespace {

using Decompress = int32_t (*)(const uint8_t *, int32_t *, uint8_t *, int32_t *);

Decompress checked_decompress;
bool decoding, ended;

// The library's side: counts inside the offer, no request for input at its end, and no call
// once it has said the decoding is over.
int32_t checked(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    CHECK(decoding && !ended);
    const int32_t in_offered = *in_count, out_offered = *out_count;
    int32_t result = checked_decompress(in, in_count, out, out_count);
    if (result == 1) {
        CHECK(in_offered > 0);
        CHECK(*in_count >= 0 && *in_count <= in_offered);
    } else {
        CHECK(*out_count >= 0 && *out_count <= out_offered);
        ended = result <= 0;
    }
    return result;
}

template <int32_t (*Init)(void), Decompress Run, int32_t (*Quit)(void)>
DecoderLibrary checked_library() {
    return {[] {
                int32_t refused = Init();
                decoding = refused == 0;
                ended = false;
                checked_decompress = Run;
                return refused;
            },
            checked,
            [] {
                CHECK(decoding);
                decoding = false;
                return Quit();
            },
            nullptr};
}

const DecoderLibrary libraries[2] = {
    checked_library<depmp_Init, depmp_Decompress, depmp_Quit>(),
    checked_library<dejpg_Init, dejpg_Decompress, dejpg_Quit>(),
};

const DecoderLibrary *library;
uint32_t entry_size;

void body_decodes_one_entry(StreamContext *ctx) {
    decode_entry(ctx, library, budget_of_length(entry_size), NO_OUTPUT_LIMIT);
    coro_yield(ctx, YIELD_DONE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 5) return -1;
    library = &libraries[input[0] & 1];
    auto chunk_size = [input](size_t read) {
        uint8_t b = input[1 + read % 4];
        return b == 0 ? IN_BUF_SIZE : size_t{b} * b;
    };
    entry_size = static_cast<uint32_t>(size - 5);
    feed_with(body_decodes_one_entry,
              DataInChunks<decltype(chunk_size)>{input + 5, size - 5, chunk_size});
    CHECK(!decoding);
    return 0;
}
