// The one place that reads ISA-L's inflate state beyond its documented windows: giving back the
// whole bytes its bit buffer read ahead. The fields it reads are those of the version pinned
// below; another version builds only once this is checked against its igzip_inflate.c.
#pragma once

#include <isa-l.h>

#include <cstdint>

static_assert(ISAL_VERSION == ISAL_MAKE_VERSION(2, 30, 0),
              "the read-ahead hand-back is written for ISA-L 2.30.0's inflate state");

// After a call of isal_inflate that was offered `offered` bytes: moves next_in back over the
// whole bytes of read_in, leaving only the bits of the byte begun, and at most over the bytes
// this call took (those of earlier calls are no longer in the window). While a block header is
// parked in tmp_in_buffer, its bytes follow read_in's and nothing goes back: they are the
// stream's own.
inline void isal_hand_back_read_ahead(inflate_state *s, uint32_t offered) {
    if (s->tmp_in_size > 0 || s->read_in_length < 8) return;
    const uint32_t taken = offered - s->avail_in;
    uint32_t whole = static_cast<uint32_t>(s->read_in_length) / 8;
    if (whole > taken) whole = taken;
    s->next_in -= whole;
    s->avail_in += whole;
    s->read_in_length -= static_cast<int32_t>(8 * whole);
    // ISA-L ors new bytes in above read_in_length: the bits above it must be clear.
    s->read_in = s->read_in_length == 0 ? 0 : s->read_in & ((uint64_t{1} << s->read_in_length) - 1);
}
