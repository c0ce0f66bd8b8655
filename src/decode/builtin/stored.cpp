// Method 0: the data as it stands, copied from the input window to the output window. It has no
// end of its own: the decoding ends when no more input comes.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"

#include <algorithm>
#include <cstring>

namespace {

Progress progress;

int32_t stored_init_for_entry(const LocalFileHeader *) {
    progress = {};
    return 0;
}

int32_t stored_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    const int32_t copied = std::min(*in_count, *out_count);
    if (copied > 0) std::memcpy(out, in, static_cast<size_t>(copied));
    return answer_step(&progress, {copied, copied, *in_count == 0, false, false}, in_count,
                       out_count);
}

int32_t stored_quit(void) {
    return 0;
}

} // namespace

const DecoderLibrary STORED_DECODER = {refuse_without_header, stored_decompress, stored_quit,
                                       stored_init_for_entry};
