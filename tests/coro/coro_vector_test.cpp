// What a switch does to vector registers. Doubles that compiled code keeps live across coro_run
// and coro_yield come through on every platform; on Windows x64, where xmm6-xmm15 are
// callee-saved, each side also finds its own values in exactly those registers again.
#include "coro/coro.h"
#include "support/feeder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

StreamContext &ctx = test_context;

void fresh() {
    ctx.yield_code = YIELD_DONE;
}

// Keeps the compiler from folding a double across calls it cannot see into.
[[gnu::noinline]] double opaque(double v) {
    asm volatile("" : "+x"(v));
    return v;
}

constexpr int ROUNDS = 50;
constexpr int VALUES = 10;

// One step of a recurrence over ten doubles, each depending on another so none can be dropped.
void step(double (&v)[VALUES]) {
    for (int i = 0; i < VALUES; i++)
        v[i] = v[i] * 1.0009765625 + v[(i + 3) % VALUES] * 0.25;
}

void start(double (&v)[VALUES], double seed) {
    for (int i = 0; i < VALUES; i++)
        v[i] = seed + i;
}

double body_values[VALUES];

// Written out as scalars so that the compiler keeps them in registers across each yield, as
// many as the convention lets it (on Windows x64 that is xmm6-xmm15).
void body_keeps_doubles(StreamContext *c) {
    double a = opaque(100), b = opaque(101), d = opaque(102), e = opaque(103), f = opaque(104);
    double g = opaque(105), h = opaque(106), i = opaque(107), j = opaque(108), k = opaque(109);
    for (int round = 0; round < ROUNDS; round++) {
        coro_yield(c, YIELD_NEED_INPUT);
        double v[VALUES] = {a, b, d, e, f, g, h, i, j, k};
        step(v);
        a = v[0], b = v[1], d = v[2], e = v[3], f = v[4];
        g = v[5], h = v[6], i = v[7], j = v[8], k = v[9];
    }
    double out[VALUES] = {a, b, d, e, f, g, h, i, j, k};
    std::memcpy(body_values, out, sizeof out);
    coro_yield(c, YIELD_DONE);
}

TEST(CoroVector, DoublesLiveAcrossSwitchesSurviveOnBothSides) {
    double body_expected[VALUES], driver_expected[VALUES];
    start(body_expected, 100);
    start(driver_expected, -50);
    for (int round = 0; round < ROUNDS; round++)
        step(body_expected);
    for (int round = 0; round < ROUNDS + 1; round++)
        step(driver_expected);

    // The driver's own doubles, live across every coro_run.
    double a = opaque(-50), b = opaque(-49), d = opaque(-48), e = opaque(-47), f = opaque(-46);
    double g = opaque(-45), h = opaque(-44), i = opaque(-43), j = opaque(-42), k = opaque(-41);
    fresh();
    int32_t code;
    do {
        code = coro_run(&ctx, body_keeps_doubles);
        double v[VALUES] = {a, b, d, e, f, g, h, i, j, k};
        step(v);
        a = v[0], b = v[1], d = v[2], e = v[3], f = v[4];
        g = v[5], h = v[6], i = v[7], j = v[8], k = v[9];
    } while (code != YIELD_DONE);
    double driver_values[VALUES] = {a, b, d, e, f, g, h, i, j, k};

    for (int n = 0; n < VALUES; n++) {
        EXPECT_EQ(body_values[n], body_expected[n]) << "body value " << n;
        EXPECT_EQ(driver_values[n], driver_expected[n]) << "driver value " << n;
    }
}

#ifdef _WIN32
// xmm6 .. xmm15, 16 bytes each, as the helpers in xmm_probe_win64.S load and store them.
struct XmmBank {
    uint8_t bytes[10][16];
};

extern "C" int32_t xmm_run_with(StreamContext *ctx, CoroBody body, const XmmBank *load,
                                XmmBank *seen);
extern "C" void xmm_yield_with(StreamContext *ctx, int32_t code, const XmmBank *load,
                               XmmBank *seen);

XmmBank pattern(uint8_t seed) {
    XmmBank bank;
    for (int r = 0; r < 10; r++)
        for (int n = 0; n < 16; n++)
            bank.bytes[r][n] = static_cast<uint8_t>(seed * 31 + r * 16 + n);
    return bank;
}

// The numbers of the registers whose content differs.
std::set<int> lost_registers(const XmmBank &loaded, const XmmBank &seen) {
    std::set<int> lost;
    for (int r = 0; r < 10; r++)
        if (std::memcmp(loaded.bytes[r], seen.bytes[r], 16) != 0) lost.insert(6 + r);
    return lost;
}

constexpr int XMM_ROUNDS = 8;
std::set<int> body_lost;

void body_with_xmm_patterns(StreamContext *c) {
    for (int round = 0; round < XMM_ROUNDS; round++) {
        XmmBank load = pattern(static_cast<uint8_t>(round)), seen;
        xmm_yield_with(c, YIELD_NEED_INPUT, &load, &seen);
        body_lost.merge(lost_registers(load, seen));
    }
    coro_yield(c, YIELD_DONE);
}

TEST(CoroVector, Xmm6ToXmm15KeepEachSidesValuesAcrossASwitch) {
    fresh();
    body_lost.clear();
    std::set<int> driver_lost;
    int runs = 0;
    int32_t code;
    do {
        XmmBank load = pattern(static_cast<uint8_t>(0x80 + runs)), seen;
        code = xmm_run_with(&ctx, body_with_xmm_patterns, &load, &seen);
        driver_lost.merge(lost_registers(load, seen));
        runs++;
    } while (code != YIELD_DONE);
    EXPECT_EQ(runs, XMM_ROUNDS + 1);
    EXPECT_EQ(driver_lost, std::set<int>{}) << "xmm registers the driver lost in coro_run";
    EXPECT_EQ(body_lost, std::set<int>{}) << "xmm registers the body lost in coro_yield";
}
#endif

} // namespace
