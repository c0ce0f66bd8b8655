// The signature scan shared by both walk bodies. Placeholder until the record readers land:
// prints the mode line and consumes the stream.
#include "walk/walk.h"
#include "zip/zip.h"

#include <cstdio>

void print_mode_line(int32_t mode) { std::printf("mode=%i\n", mode); }

static void walk(StreamContext *ctx, int32_t mode) {
    print_mode_line(mode);
    while (get_byte(ctx) != -1) {
    }
    coro_yield(ctx, YIELD_DONE);
}

void dump_body(StreamContext *ctx) { walk(ctx, 1); }
void decode_body(StreamContext *ctx) { walk(ctx, 0); }
