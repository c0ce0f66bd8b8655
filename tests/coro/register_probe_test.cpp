// Each register that AAPCS64 makes callee-saved, set by hand on both sides of the switch:
// x19-x29 and d8-d15 (the low halves of v8-v15) come back from coro_run to the driver and from
// coro_yield to the body with that side's own values, whatever the other side put there.
#include "coro/coro.h"
#include "support/feeder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

StreamContext &ctx = test_context;

// As the helpers in register_probe_aapcs64.S load and store them.
struct RegisterBank {
    uint64_t x[11]; // x19 ... x29
    uint64_t d[8];  // d8 ... d15
};
static_assert(sizeof(RegisterBank) == 152);

} // namespace

extern "C" int32_t registers_run_with(StreamContext *ctx, CoroBody body, const RegisterBank *load,
                                      RegisterBank *seen);
extern "C" void registers_yield_with(StreamContext *ctx, int32_t code, const RegisterBank *load,
                                     RegisterBank *seen);

namespace {

RegisterBank pattern(uint64_t seed) {
    RegisterBank bank;
    for (int r = 0; r < 11; r++)
        bank.x[r] = seed * 0x9E3779B97F4A7C15u + 0x0101010101010101u * static_cast<uint64_t>(r);
    for (int r = 0; r < 8; r++)
        bank.d[r] = ~(seed * 0xC2B2AE3D27D4EB4Fu) + 0x0202020202020202u * static_cast<uint64_t>(r);
    return bank;
}

// The names of the registers whose content differs.
std::set<std::string> lost_registers(const RegisterBank &loaded, const RegisterBank &seen) {
    std::set<std::string> lost;
    for (int r = 0; r < 11; r++)
        if (loaded.x[r] != seen.x[r]) lost.insert("x" + std::to_string(19 + r));
    for (int r = 0; r < 8; r++)
        if (loaded.d[r] != seen.d[r]) lost.insert("d" + std::to_string(8 + r));
    return lost;
}

constexpr int ROUNDS = 8;
std::set<std::string> body_lost;

void body_with_patterns(StreamContext *c) {
    for (int round = 0; round < ROUNDS; round++) {
        RegisterBank load = pattern(static_cast<uint64_t>(round) + 1), seen;
        registers_yield_with(c, YIELD_NEED_INPUT, &load, &seen);
        body_lost.merge(lost_registers(load, seen));
    }
    coro_yield(c, YIELD_DONE);
}

TEST(CoroRegisters, CalleeSavedRegistersKeepEachSidesValuesAcrossASwitch) {
    ctx.yield_code = YIELD_DONE;
    body_lost.clear();
    std::set<std::string> driver_lost;
    int runs = 0;
    int32_t code;
    do {
        RegisterBank load = pattern(0x80 + static_cast<uint64_t>(runs)), seen;
        code = registers_run_with(&ctx, body_with_patterns, &load, &seen);
        driver_lost.merge(lost_registers(load, seen));
        runs++;
    } while (code != YIELD_DONE);
    EXPECT_EQ(runs, ROUNDS + 1);
    EXPECT_EQ(driver_lost, std::set<std::string>{}) << "registers the driver lost in coro_run";
    EXPECT_EQ(body_lost, std::set<std::string>{}) << "registers the body lost in coro_yield";
}

} // namespace
