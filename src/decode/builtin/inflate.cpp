// Method 8: raw deflate through ISA-L's streaming inflate. ISA-L reads ahead into a bit buffer,
// so where a call ends the stream or fills the output window, the whole bytes the buffer holds
// beyond the point reached go back to the input (isal_hand_back.h): the decoding ends at the
// stream's last byte, and a later call re-reads what it needs. A deflate stream needs no more
// than ISA-L's 32 KiB history, which its state holds.
// An entry whose size is stored before its data, whose data the first offer holds whole and
// whose output the window has room for is inflated by one libdeflate call instead, the faster
// for small entries; where that call fails, ISA-L takes the same offer from its start and
// decides, so no verdict rests on libdeflate alone.
#include "decode/builtin.h"
#include "decode/builtin/isal_hand_back.h"
#include "decode/builtin/step_answer.h"
#include "zip/zip.h"

#include <libdeflate.h>

namespace {

// Some 85 KiB with its tables and history: static, as every record is.
inflate_state state;
Progress progress;
// Made once for the run, on the first entry that tries it.
libdeflate_decompressor *whole_decompressor;
bool may_inflate_whole;
uint64_t whole_in, whole_out; // the entry's stored sizes

int32_t inflate_init_for_entry(const LocalFileHeader *local) {
    progress = {};
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE; // raw deflate: no wrapper, no check of ISA-L's own
    const StoredBytes stored = stored_before_data(local);
    whole_in = entry_data(local).length;
    whole_out = stored.size;
    may_inflate_whole = stored.known && stored.has_size && whole_in > 0 &&
                        whole_in <= IN_BUF_SIZE && whole_out <= OUT_BUF_SIZE;
    return 0;
}

// The first offer, inflated at once where it holds the entry's data whole: false where it does
// not, or libdeflate could not inflate it into the stored size.
bool inflated_whole(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count,
                    int32_t *answer) {
    may_inflate_whole = false;
    if (static_cast<uint64_t>(*in_count) != whole_in ||
        static_cast<uint64_t>(*out_count) < whole_out)
        return false;
    if (!whole_decompressor) whole_decompressor = libdeflate_alloc_decompressor();
    size_t consumed = 0, written = 0;
    if (!whole_decompressor ||
        libdeflate_deflate_decompress_ex(whole_decompressor, in, whole_in, out, whole_out,
                                         &consumed, &written) != LIBDEFLATE_SUCCESS)
        return false;
    const Step step = {static_cast<int32_t>(consumed), static_cast<int32_t>(written), true, false,
                       false};
    *answer = answer_step(&progress, step, in_count, out_count);
    return true;
}

int32_t inflate_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    int32_t answer = 0;
    if (may_inflate_whole && inflated_whole(in, in_count, out, out_count, &answer)) return answer;
    state.next_in = const_cast<uint8_t *>(in);
    state.avail_in = static_cast<uint32_t>(*in_count);
    state.next_out = out;
    state.avail_out = static_cast<uint32_t>(*out_count);
    // Negative: damaged data. Running out of input or of room is not an error here.
    const int result = isal_inflate(&state);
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
