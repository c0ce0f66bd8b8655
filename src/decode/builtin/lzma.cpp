// Method 14: LZMA1 through liblzma's raw decoder, after the header that ZIP puts before the data:
// the encoder's version (2 bytes), the properties' size (2 bytes, little endian, always 5), and
// the properties (lc/lp/pb in one byte, the dictionary size in four). Flag bit 1 says that an end
// marker closes the data; without it the data ends at the entry's uncompressed size, where a size
// stored before the data gives it (a marker there is accepted too), else with the bytes offered:
// a streamed entry's end at the next record signature, whose descriptor then checks the bytes.
// Such data has no end of its own, and liblzma may decode a few zero bytes from the last bits of
// the range coder that the writer never meant; the check tells.
#include "decode/builtin.h"
#include "decode/builtin/liblzma_step.h"
#include "decode/builtin/step_answer.h"
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t FLAG_LZMA_END_MARKER = 0x0002;
constexpr uint16_t PROPERTIES_SIZE = 5;
constexpr int32_t ZIP_LZMA_HEADER_SIZE = 4 + PROPERTIES_SIZE;
// The properties byte is (pb * 5 + lp) * 9 + lc.
constexpr uint8_t LCLPPB_LIMIT = 9 * 5 * 5;
constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;

lzma_stream stream;
lzma_options_lzma options;
lzma_filter filters[2];
uint8_t header[ZIP_LZMA_HEADER_SIZE];
int32_t header_taken;
uint64_t uncompressed_size; // SIZE_UNKNOWN: up to the end marker
bool ends_with_input;       // neither a marker nor a size: up to the last byte offered
Progress progress;

int32_t zip_lzma_init_for_entry(const LocalFileHeader *local) {
    stream = LZMA_STREAM_INIT;
    progress = {};
    header_taken = 0;
    const StoredBytes stored = stored_before_data(local);
    const bool marked = local->flags & FLAG_LZMA_END_MARKER;
    ends_with_input = !marked && !stored.has_size;
    uncompressed_size = marked || ends_with_input ? SIZE_UNKNOWN : stored.size;
    return 0;
}

// Starts liblzma on the header's properties: the answer to the call that took its last byte.
int32_t start_decoder(int32_t *in_count, int32_t taken) {
    const uint8_t *properties = header + 4;
    if (u16_at(header, 2) != PROPERTIES_SIZE || properties[0] >= LCLPPB_LIMIT)
        return answer_failed(&progress);
    options = {};
    options.lc = properties[0] % 9;
    options.lp = properties[0] / 9 % 5;
    options.pb = properties[0] / 45;
    options.dict_size = std::max(u32_at(properties, 1), uint32_t{LZMA_DICT_SIZE_MIN});
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, uncompressed_size);
    filters[0] = {LZMA_FILTER_LZMA1EXT, &options};
    filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
    if (options.dict_size > BUILTIN_MEMORY_CAP) return answer_over_memory_cap(&progress);
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return answer_failed(&progress);
    *in_count = taken;
    return 1;
}

// Consumes the next bytes of the ZIP header, and starts the decoder once it is whole.
int32_t take_header(const uint8_t *in, int32_t *in_count, int32_t *out_count) {
    const int32_t taken = std::min(*in_count, ZIP_LZMA_HEADER_SIZE - header_taken);
    *out_count = 0;
    if (taken == 0) return answer_failed(&progress);
    std::memcpy(header + header_taken, in, static_cast<size_t>(taken));
    header_taken += taken;
    if (header_taken == ZIP_LZMA_HEADER_SIZE) return start_decoder(in_count, taken);
    *in_count = taken;
    return 1;
}

int32_t zip_lzma_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                            int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    if (header_taken < ZIP_LZMA_HEADER_SIZE) return take_header(in, in_count, out_count);
    const Step step = liblzma_step(&stream, in, *in_count, out, *out_count);
    // No more input, and what liblzma held is out: the data ended with the offer.
    if (ends_with_input && *in_count == 0 && step.written == 0 && !step.failed) {
        *out_count = 0;
        return ANSWER_DONE;
    }
    return answer_step(&progress, step, in_count, out_count);
}

int32_t zip_lzma_quit(void) {
    lzma_end(&stream);
    return 0;
}

} // namespace

const DecoderLibrary LZMA_DECODER = {refuse_without_header, zip_lzma_decompress, zip_lzma_quit,
                                     zip_lzma_init_for_entry};
