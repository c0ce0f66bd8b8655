// Where a streamed entry's data ends: the search of a window for the first signature of the
// table of records (zip.h), fast over the bytes that cannot begin one.
#include "zip/little_endian.h"
#include "zip/pair_search.h"
#include "zip/zip.h"

// Whether 0x50 0x4B and this third byte begin a signature of the table: the row its key picks.
static bool third_byte_may_begin_record(uint8_t third) {
    const int8_t row = RECORD_ROW_BY_KEY[row_key(uint32_t{third} << 16)];
    return row >= 0 && (RECORD_TYPES[row].signature >> 16 & 0xFF) == third;
}

DataRun streamed_data_run(const uint8_t *p, const uint8_t *end, bool input_ended) {
    for (const uint8_t *from = p;;) {
        const uint8_t *pair = find_pk(from, end);
        const size_t left = static_cast<size_t>(end - pair);
        if (left >= 4) {
            if (is_record_signature(u32_at(pair, 0))) return {static_cast<size_t>(pair - p), true};
            from = pair + 1;
            continue;
        }
        // The window's last one to three bytes: an open pair, or a lone 0x50 at the very end.
        const uint8_t *open = nullptr;
        if (left == 2 || (left == 3 && third_byte_may_begin_record(pair[2])))
            open = pair;
        else if (end > p && end[-1] == 0x50)
            open = end - 1;
        if (open && !input_ended) return {static_cast<size_t>(open - p), false};
        return {static_cast<size_t>(end - p), false};
    }
}
