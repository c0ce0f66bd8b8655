// The coroutine engine: start, suspend, resume, restart, and what a switch preserves.
#include "coro/coro.h"
#include "support/feeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#if defined(__GLIBC__) && !defined(_WIN32)
#include <execinfo.h>
#endif

namespace {

StreamContext &ctx = test_context;

// Keeps the compiler from folding values across calls it cannot see into.
[[gnu::noinline]] uint64_t opaque(uint64_t v) {
    asm volatile("" : "+r"(v));
    return v;
}

// Overwrites the stack below the caller, where a suspended body's frames stood.
[[gnu::noinline]] void scribble_stack() {
    volatile uint8_t junk[96 * 1024];
    std::memset(const_cast<uint8_t *>(junk), 0xA5, sizeof junk);
}

int32_t run(CoroBody body) {
    return coro_run(&ctx, body);
}

void fresh() {
    ctx.yield_code = YIELD_DONE;
}

int steps;

void body_steps(StreamContext *c) {
    int local = 41;
    steps = 1;
    coro_yield(c, YIELD_NEED_INPUT);
    steps = ++local;
    coro_yield(c, YIELD_NEED_OUTPUT);
    steps = ++local;
    coro_yield(c, YIELD_DONE);
}

TEST(Coro, StartsThenResumesAfterEachYield) {
    fresh();
    EXPECT_EQ(run(body_steps), YIELD_NEED_INPUT);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(run(body_steps), YIELD_NEED_OUTPUT);
    EXPECT_EQ(steps, 42);
    EXPECT_EQ(run(body_steps), YIELD_DONE);
    EXPECT_EQ(steps, 43);
}

void body_returns(StreamContext *) {
    steps = 7;
}

TEST(Coro, BodyReturningWithoutYieldGivesZero) {
    fresh();
    steps = 0;
    EXPECT_EQ(run(body_returns), 0);
    EXPECT_EQ(steps, 7);
}

void body_yields_then_returns(StreamContext *c) {
    steps = 1;
    coro_yield(c, YIELD_NEED_INPUT);
    steps = 2;
    coro_yield(c, YIELD_NEED_OUTPUT);
    steps = 3;
}

// The return lands in the driver as a yield of 0, however often the body yielded before it, and
// the next run starts the body afresh.
TEST(Coro, BodyReturningAfterYieldsEndsAsAYieldOfZero) {
    fresh();
    EXPECT_EQ(run(body_yields_then_returns), YIELD_NEED_INPUT);
    scribble_stack();
    EXPECT_EQ(run(body_yields_then_returns), YIELD_NEED_OUTPUT);
    scribble_stack();
    EXPECT_EQ(run(body_yields_then_returns), YIELD_DONE);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(run(body_yields_then_returns), YIELD_NEED_INPUT);
    EXPECT_EQ(steps, 1);
}

int starts;

void body_counts_starts(StreamContext *c) {
    starts++;
    coro_yield(c, 0);
}

TEST(Coro, YieldOfZeroRestartsTheBody) {
    fresh();
    starts = 0;
    EXPECT_EQ(run(body_counts_starts), 0);
    EXPECT_EQ(run(body_counts_starts), 0);
    EXPECT_EQ(starts, 2);
}

void body_odd_codes(StreamContext *c) {
    coro_yield(c, 7);
    coro_yield(c, -3);
    steps = 99;
    coro_yield(c, YIELD_DONE);
}

TEST(Coro, OtherCodesPassThroughAndResume) {
    fresh();
    steps = 0;
    EXPECT_EQ(run(body_odd_codes), 7);
    EXPECT_EQ(run(body_odd_codes), -3);
    EXPECT_EQ(run(body_odd_codes), YIELD_DONE);
    EXPECT_EQ(steps, 99);
}

#if defined(__GLIBC__) && !defined(_WIN32)
void *frames_seen[64];
int frame_count;
void *driver_return;

void body_unwinds(StreamContext *c) {
    coro_yield(c, YIELD_NEED_INPUT);
    frame_count = backtrace(frames_seen, 64);
    coro_yield(c, YIELD_DONE);
}

// The driver's side of the run whose return address the body's backtrace must reach.
[[gnu::noinline]] int32_t run_and_note_return(CoroBody body) {
    driver_return = __builtin_return_address(0);
    int32_t code = coro_run(&ctx, body);
    asm volatile(""); // keeps the call from becoming a jump
    return code;
}

// The unwinder walks from a resumed body through coro_enter and coro_run into the driver, by the
// switch's CFI, as debuggers and sanitizer reports do.
TEST(Coro, ABacktraceFromTheBodyReachesTheDriver) {
    fresh();
    EXPECT_EQ(run_and_note_return(body_unwinds), YIELD_NEED_INPUT);
    EXPECT_EQ(run_and_note_return(body_unwinds), YIELD_DONE);
    EXPECT_NE(std::find(frames_seen, frames_seen + frame_count, driver_return),
              frames_seen + frame_count);
}
#endif

uint64_t deep_sum(StreamContext *c, int depth) {
    uint64_t here = opaque(static_cast<uint64_t>(depth) * 1000003u);
    coro_yield(c, YIELD_NEED_INPUT);
    uint64_t below = depth > 0 ? deep_sum(c, depth - 1) : 0;
    coro_yield(c, YIELD_NEED_INPUT);
    return here + below + opaque(static_cast<uint64_t>(depth));
}

uint64_t deep_result;

void body_deep(StreamContext *c) {
    deep_result = deep_sum(c, 20);
    coro_yield(c, YIELD_DONE);
}

TEST(Coro, YieldsFromDeepCallsResumeAtThatDepthAndReturnNormally) {
    fresh();
    int yields = 0;
    while (run(body_deep) == YIELD_NEED_INPUT) {
        yields++;
        scribble_stack();
    }
    EXPECT_EQ(yields, 42);
    uint64_t expected = 0;
    for (uint64_t d = 0; d <= 20; d++)
        expected += d * 1000003u + d;
    EXPECT_EQ(deep_result, expected);
}

bool pointer_ok;

void body_pointer_to_local(StreamContext *c) {
    uint8_t local[512];
    for (int i = 0; i < 512; i++)
        local[i] = static_cast<uint8_t>(i * 7);
    uint8_t *volatile p = local;
    pointer_ok = true;
    for (int round = 0; round < 1000; round++) {
        coro_yield(c, YIELD_NEED_INPUT);
        for (int i = 0; i < 512; i++)
            pointer_ok &= p[i] == static_cast<uint8_t>(i * 7 + round);
        for (int i = 0; i < 512; i++)
            p[i]++;
    }
    coro_yield(c, YIELD_DONE);
}

TEST(Coro, PointerToLocalSurvivesResumesWhileDriverOverwritesTheStack) {
    fresh();
    while (run(body_pointer_to_local) != YIELD_DONE)
        scribble_stack();
    EXPECT_TRUE(pointer_ok);
}

// More live values than there are callee-saved registers, each changed across every yield:
// the compiler keeps some in callee-saved registers and spills the rest.
uint64_t register_values[10];

void body_many_live_values(StreamContext *c) {
    uint64_t a = opaque(1), b = opaque(2), d = opaque(3), e = opaque(4), f = opaque(5);
    uint64_t g = opaque(6), h = opaque(7), i = opaque(8), j = opaque(9), k = opaque(10);
    for (int round = 0; round < 100; round++) {
        coro_yield(c, YIELD_NEED_INPUT);
        a = opaque(a + 1), b = opaque(b * 3), d = opaque(d ^ 0x55), e = opaque(e + a);
        f = opaque(f + b), g = opaque(g - 1), h = opaque(h * 5), i = opaque(i + d);
        j = opaque(j ^ e), k = opaque(k + f);
    }
    uint64_t out[10] = {a, b, d, e, f, g, h, i, j, k};
    std::memcpy(register_values, out, sizeof out);
    coro_yield(c, YIELD_DONE);
}

TEST(Coro, CalleeSavedValuesSurviveOnBothSides) {
    uint64_t a = 1, b = 2, d = 3, e = 4, f = 5, g = 6, h = 7, i = 8, j = 9, k = 10;
    for (int round = 0; round < 100; round++) {
        a = a + 1, b = b * 3, d = d ^ 0x55, e = e + a, f = f + b;
        g = g - 1, h = h * 5, i = i + d, j = j ^ e, k = k + f;
    }
    uint64_t expected[10] = {a, b, d, e, f, g, h, i, j, k};

    // The driver's own live values must survive coro_run in the same way.
    uint64_t x1 = opaque(11), x2 = opaque(12), x3 = opaque(13), x4 = opaque(14), x5 = opaque(15);
    uint64_t x6 = opaque(16), x7 = opaque(17);
    fresh();
    while (run(body_many_live_values) != YIELD_DONE) {
        x1 = opaque(x1 + 1), x2 = opaque(x2 + 2), x3 = opaque(x3 + 3), x4 = opaque(x4 + 4);
        x5 = opaque(x5 + 5), x6 = opaque(x6 + 6), x7 = opaque(x7 + 7);
    }
    EXPECT_EQ(0, std::memcmp(register_values, expected, sizeof expected));
    EXPECT_EQ(x1 + x2 + x3 + x4 + x5 + x6 + x7, 98u + 100u * 28u);
}

void body_million_yields(StreamContext *c) {
    for (uint32_t n = 0; n < 1000000; n++) {
        steps = static_cast<int>(n);
        coro_yield(c, YIELD_NEED_INPUT);
    }
    coro_yield(c, YIELD_DONE);
}

TEST(Coro, AMillionYieldsEachResumeAtTheLatest) {
    fresh();
    int yields = 0;
    bool in_order = true;
    while (run(body_million_yields) == YIELD_NEED_INPUT) {
        in_order &= steps == yields;
        yields++;
    }
    EXPECT_EQ(yields, 1000000);
    EXPECT_TRUE(in_order);
}

// Yields with pad bytes of its own live on the stack below the body.
size_t pad_bytes;
size_t saved_size;
bool pad_intact;

// Yields from one frame of exactly 16 bytes further down, for builds (AddressSanitizer's) whose
// frames and alloca align to 32 bytes and so fix the live stack's size mod 32.
bool yield_one_frame_deeper;

#if defined(__x86_64__) && !defined(_WIN32)
extern "C" void yield_from_below(StreamContext *c, int32_t code);
asm(".text\n"
    "yield_from_below:\n"
    "    subq $8, %rsp\n"
    "    call coro_yield@PLT\n"
    "    addq $8, %rsp\n"
    "    ret\n");
#else
[[gnu::noinline]] void yield_from_below(StreamContext *c, int32_t code) {
    coro_yield(c, code);
    asm volatile("");
}
#endif

[[gnu::noinline]] void yield_below_pad(StreamContext *c) {
    uint8_t *pad = static_cast<uint8_t *>(__builtin_alloca(pad_bytes));
    for (size_t i = 0; i < pad_bytes; i++)
        pad[i] = static_cast<uint8_t>(i * 13);
    if (yield_one_frame_deeper)
        yield_from_below(c, YIELD_NEED_INPUT);
    else
        coro_yield(c, YIELD_NEED_INPUT);
    saved_size = static_cast<size_t>(c->stack_base - c->stack_low);
    pad_intact = true;
    for (size_t i = 0; i < pad_bytes; i++)
        pad_intact &= pad[i] == static_cast<uint8_t>(i * 13);
}

void body_with_pad(StreamContext *c) {
    yield_below_pad(c);
    coro_yield(c, YIELD_DONE);
}

// The live stack at the first yield with the given padding; the body is then finished.
size_t live_stack_with(size_t pad) {
    fresh();
    pad_bytes = pad;
    EXPECT_EQ(run(body_with_pad), YIELD_NEED_INPUT);
    size_t size = static_cast<size_t>(ctx.stack_base - ctx.stack_low);
    EXPECT_EQ(run(body_with_pad), YIELD_DONE);
    return size;
}

TEST(Coro, LiveStackOfExactlyTheSaveAreaIsPutBackWhole) {
    const uint32_t canary = 0xC0FFEE11;
    ctx.record.local.signature = canary;
    bool found = false;
    // Probe well below the limit, then pick the padding that makes the live stack fit exactly,
    // where the padding's alignment allows it.
    const size_t probe_pad = 16384 - 1024;
    for (bool deeper : {false, true}) {
        yield_one_frame_deeper = deeper;
        size_t base = live_stack_with(probe_pad);
        size_t missing = STACK_SAVE_SIZE - base;
        if (missing % 32 != 0 && live_stack_with(probe_pad + 16) != base + 16)
            continue; // the padding grows in steps of 32 and cannot make up the last 16 bytes
        fresh();
        pad_bytes = probe_pad + missing;
        ASSERT_EQ(run(body_with_pad), YIELD_NEED_INPUT);
        scribble_stack();
        ASSERT_EQ(run(body_with_pad), YIELD_DONE);
        EXPECT_TRUE(pad_intact);
        found = saved_size == STACK_SAVE_SIZE;
        if (found) break;
    }
    yield_one_frame_deeper = false;
    EXPECT_TRUE(found) << "no padding gave a live stack of exactly " << STACK_SAVE_SIZE;
    EXPECT_EQ(ctx.record.local.signature, canary);
}

void body_too_deep(StreamContext *c) {
    pad_bytes = STACK_SAVE_SIZE + 64;
    yield_below_pad(c);
}

TEST(CoroDeathTest, LiveStackBeyondTheSaveAreaEndsTheRunWithStatus5) {
    fresh();
    EXPECT_EXIT(run(body_too_deep), testing::ExitedWithCode(EXIT_STACK_OVERFLOW), "save area");
}

} // namespace
