// Unwinding through the switch on Windows x64, where every stack walk (exceptions, debuggers,
// crash reports) reads the unwind data of each frame. The system throws nothing; an exception
// from the body that reaches the driver shows that the switch's frames describe themselves.
#include "coro/coro.h"
#include "support/feeder.h"

#include <gtest/gtest.h>

namespace {

StreamContext &ctx = test_context;

struct BodyError {
    int yields_before;
};

[[gnu::noinline]] uint64_t opaque(uint64_t v) {
    asm volatile("" : "+r"(v));
    return v;
}

[[gnu::noinline]] double opaque(double v) {
    asm volatile("" : "+x"(v));
    return v;
}

int yields_wanted;

[[gnu::noinline]] void throw_after_yields(StreamContext *c, int depth) {
    if (depth > 0) return throw_after_yields(c, depth - 1);
    for (int n = 0; n < yields_wanted; n++)
        coro_yield(c, YIELD_NEED_INPUT);
    throw BodyError{yields_wanted};
}

void body_throws(StreamContext *c) {
    throw_after_yields(c, 3);
}

TEST(CoroUnwind, AnExceptionFromTheBodyReachesTheDriverWithItsRegistersIntact) {
    for (int yields : {0, 1, 5}) {
        yields_wanted = yields;
        ctx.yield_code = YIELD_DONE;
        // Live across the throw: restored from the frames that the unwinder walks.
        uint64_t a = opaque(uint64_t{11}), b = opaque(uint64_t{12}), d = opaque(uint64_t{13});
        uint64_t e = opaque(uint64_t{14}), f = opaque(uint64_t{15}), g = opaque(uint64_t{16});
        double x = opaque(1.5), y = opaque(2.5), z = opaque(3.5);
        int resumed = 0;
        int caught = -1;
        try {
            while (coro_run(&ctx, body_throws) == YIELD_NEED_INPUT) {
                resumed++;
                a = opaque(a + 1), b = opaque(b + 1), d = opaque(d + 1);
                e = opaque(e + 1), f = opaque(f + 1), g = opaque(g + 1);
                x = opaque(x + 1), y = opaque(y + 1), z = opaque(z + 1);
            }
        } catch (const BodyError &error) {
            caught = error.yields_before;
        }
        EXPECT_EQ(caught, yields) << yields << " yields";
        EXPECT_EQ(resumed, yields);
        EXPECT_EQ(a + b + d + e + f + g, 81u + 6u * static_cast<unsigned>(yields));
        EXPECT_EQ(x + y + z, 7.5 + 3.0 * yields);
    }
}

} // namespace
