// Method 8: raw deflate through ISA-L's streaming inflate. ISA-L reads ahead into a bit buffer,
// so where a call ends the stream or fills the output window, the whole bytes the buffer holds
// beyond the point reached go back to the input (isal_hand_back.h): the decoding ends at the
// stream's last byte, and a later call re-reads what it needs. A deflate stream needs no more
// than ISA-L's 32 KiB history, which its state holds. Small entries go through it too: one
// libdeflate call for an entry held whole was slower, measured over 200,000 small files.
#include "decode/builtin.h"
#include "decode/builtin/isal_hand_back.h"
#include "decode/builtin/step_answer.h"

#include <algorithm>
#include <cstring>

namespace {

// Some 85 KiB with its tables and history: static, as every record is.
inflate_state state;
Progress progress;
// Damaged data may reach back past the start of its stream into ISA-L's history buffer, which
// still holds what earlier entries wrote there: those bytes are cleared, so that what a damaged
// entry decodes to is a function of its own bytes, not of the entries before it.
size_t history_written;

int32_t inflate_init_for_entry(const LocalFileHeader *) {
    progress = {};
    std::memset(state.tmp_out_buffer, 0, history_written);
    history_written = 0;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE; // raw deflate: no wrapper, no check of ISA-L's own
    return 0;
}

int32_t inflate_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    state.next_in = const_cast<uint8_t *>(in);
    state.avail_in = static_cast<uint32_t>(*in_count);
    state.next_out = out;
    state.avail_out = static_cast<uint32_t>(*out_count);
    // Negative: damaged data. Running out of input or of room is not an error here.
    const int result = isal_inflate(&state);
    // Decoding into the buffer may write up to its look-ahead past what it keeps.
    history_written = std::max<size_t>(
        history_written,
        std::min<size_t>(sizeof state.tmp_out_buffer,
                         static_cast<size_t>(std::max(state.tmp_out_valid, 0)) + ISAL_LOOK_AHEAD));
    const bool ended = state.block_state == ISAL_BLOCK_FINISH;
    if (ended || state.avail_out == 0)
        isal_hand_back_read_ahead(&state, static_cast<uint32_t>(*in_count));
    const Step step = {*in_count - static_cast<int32_t>(state.avail_in),
                       *out_count - static_cast<int32_t>(state.avail_out), ended, result < 0,
                       false};
    return answer_step(&progress, step, in_count, out_count);
}

int32_t inflate_quit(void) {
    return 0;
}

} // namespace

const DecoderLibrary DEFLATE_DECODER = {refuse_without_header, inflate_decompress, inflate_quit,
                                        inflate_init_for_entry};
