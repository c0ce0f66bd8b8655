// The test pump: offers input and room window by window, as the program's pump does, and checks
// each answer of the library against the calling contract.
#include "decoder_pump.h"

#include <algorithm>
#include <memory>

namespace {

// Runaway output or calls beyond these mean the library never ends.
constexpr size_t MAX_OUTPUT = 64u << 20;
constexpr int MAX_IDLE_CALLS = 64;

} // namespace

Decoding run_decoder(const DecoderLibrary &lib, const Bytes &data, size_t in_window,
                     size_t out_window, size_t stop_after, void (*after_call)()) {
    Decoding d;
    d.init = lib.init();
    if (d.init != 0) return d;
    // Each window gets a block of its own exact size, freed when the next one comes.
    std::unique_ptr<uint8_t[]> in, out;
    size_t in_start = 0, in_end = 0;
    size_t room_used = out_window;
    int idle = 0;
    for (size_t calls = 1;; calls++) {
        if (d.consumed >= in_end) {
            in_start = d.consumed;
            in_end = std::min(data.size(), in_start + in_window);
            in = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(in_end - in_start, 1));
            std::copy(data.begin() + in_start, data.begin() + in_end, in.get());
        }
        if (room_used == out_window) {
            out = std::make_unique_for_overwrite<uint8_t[]>(out_window);
            room_used = 0;
        }
        const int32_t offered_in = int32_t(in_end - d.consumed);
        const int32_t offered_out = int32_t(out_window - room_used);
        uint8_t *room = out.get() + room_used;
        int32_t in_count = offered_in, out_count = offered_out;
        int32_t r = lib.decompress(in.get() + (d.consumed - in_start), &in_count, room, &out_count);
        if (after_call) after_call();
        bool progress;
        if (r == 1) {
            if (offered_in == 0)
                d.breach = "answered an in-count of 0 with 1";
            else if (in_count < 0 || in_count > offered_in)
                d.breach = "bad in-count";
            progress = in_count > 0;
            if (!d.breach.empty()) break;
            d.consumed += size_t(in_count);
        } else {
            if (out_count < 0 || out_count > offered_out) {
                d.breach = "bad out-count";
                break;
            }
            progress = out_count > 0;
            d.output.insert(d.output.end(), room, room + out_count);
            room_used += size_t(out_count);
            if (r <= 0) {
                d.result = r;
                break;
            }
        }
        idle = progress ? 0 : idle + 1;
        if (idle == MAX_IDLE_CALLS) d.breach = "calls that neither consume nor write";
        if (d.output.size() > MAX_OUTPUT) d.breach = "output without end";
        if (!d.breach.empty() || calls == stop_after) break;
    }
    lib.quit();
    return d;
}
