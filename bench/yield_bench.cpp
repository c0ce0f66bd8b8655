// Microbenchmark of the coroutine engine: the cost of one yield-and-resume round trip (a
// coro_yield in the body and the coro_run that resumes it) for several sizes of live stack.
// Prints its figures and checks nothing; it is not a test.
#include "coro/coro.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

StreamContext context;
std::size_t pad_bytes;
long round_trips;

[[gnu::noinline]] void yield_below_pad(StreamContext *c) {
    auto *pad = static_cast<uint8_t *>(__builtin_alloca(pad_bytes + 1));
    std::memset(pad, 1, pad_bytes + 1);
    asm volatile("" : : "r"(pad) : "memory");
    for (long n = 0; n < round_trips; n++)
        coro_yield(c, YIELD_NEED_INPUT);
}

void body(StreamContext *c) {
    yield_below_pad(c);
    coro_yield(c, YIELD_DONE);
}

// Nanoseconds per round trip, the best of a few runs; stores the live stack size it copied.
double measure(std::size_t pad, long trips, std::size_t *live) {
    pad_bytes = pad;
    round_trips = trips;
    double best = 1e30;
    for (int run = 0; run < 5; run++) {
        context.yield_code = YIELD_DONE;
        coro_run(&context, body); // the start, and the first yield
        *live = static_cast<std::size_t>(context.stack_base - context.stack_low);
        auto start = std::chrono::steady_clock::now();
        while (coro_run(&context, body) != YIELD_DONE) {
        }
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        if (took.count() / static_cast<double>(trips) < best)
            best = took.count() / static_cast<double>(trips);
    }
    return best;
}

} // namespace

int main() {
    const struct {
        std::size_t pad;
        long trips;
    } cases[] = {{0, 2000000}, {1024, 1000000}, {4096, 500000}, {15360, 200000}};
    std::printf("yield-and-resume round trip, best of 5 runs\n");
    for (const auto &c : cases) {
        std::size_t live = 0;
        double ns = measure(c.pad, c.trips, &live);
        std::printf("  live stack %5zu bytes: %7.1f ns\n", live, ns);
    }
    return 0;
}
