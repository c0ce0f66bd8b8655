// The gap frame on a stack that Windows commits page by page. Windows grows a thread's stack
// only when its guard page is touched, and moves the guard one page down each time; a touch
// beyond the guard page is an access violation. Wine commits the main thread's whole stack, so
// the test first makes the stack below it look as Windows leaves it, then runs the coroutine.
#include "coro/coro.h"
#include "support/feeder.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uintptr_t PAGE = 4096;
constexpr uintptr_t MARGIN = 16 * 1024;    // left committed below this frame, for the calls below
constexpr uintptr_t UNCOMMITTED = 1 << 20; // decommitted below that, far more than the test uses

bool is_reserved_only(uintptr_t address) {
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(reinterpret_cast<void *>(address), &info, sizeof info);
    return info.State == MEM_RESERVE;
}

// The thread's information block, which holds the bounds of its committed stack. (What
// NtCurrentTeb does; its header form trips GCC's array-bounds warning.)
NT_TIB *thread_info() {
    NT_TIB *tib;
    asm("movq %%gs:0x30, %0" : "=r"(tib));
    return tib;
}

// Leaves pages down to top committed, one guard page below it, and only reservation beneath,
// as on a Windows thread that never went deeper; returns top. Exits with status 2 if the stack
// cannot be made so, which would make the test prove nothing.
uintptr_t make_stack_grow_on_demand(uintptr_t frame) {
    ULONG_PTR low, high;
    GetCurrentThreadStackLimits(&low, &high);
    uintptr_t top = (frame - MARGIN) & ~(PAGE - 1);
    uintptr_t bottom = top - UNCOMMITTED;
    if (bottom < low + 16 * PAGE) std::_Exit(2);

    DWORD old;
    if (!VirtualFree(reinterpret_cast<void *>(bottom), top - bottom, MEM_DECOMMIT) ||
        !VirtualAlloc(reinterpret_cast<void *>(top - PAGE), PAGE, MEM_COMMIT, PAGE_READWRITE) ||
        !VirtualProtect(reinterpret_cast<void *>(top - PAGE), PAGE, PAGE_READWRITE | PAGE_GUARD,
                        &old) ||
        !is_reserved_only(top - 2 * PAGE))
        std::_Exit(2);
    thread_info()->StackLimit = reinterpret_cast<void *>(top);
    return top;
}

constexpr int DEPTH = 5; // 2000 bytes a level keeps the live stack inside the save area
int body_rounds;

[[gnu::noinline]] void yield_from_depth(StreamContext *c, int depth) {
    volatile uint8_t frame_fill[2000]; // the body's own frames cross fresh pages as well
    frame_fill[0] = static_cast<uint8_t>(depth);
    if (depth > 0) yield_from_depth(c, depth - 1);
    coro_yield(c, YIELD_NEED_INPUT);
    if (frame_fill[0] == static_cast<uint8_t>(depth)) body_rounds++;
}

void body_deep(StreamContext *c) {
    yield_from_depth(c, DEPTH);
    coro_yield(c, YIELD_DONE);
}

// Overwrites the stack below the driver while the body is suspended, as the driver's I/O does.
[[gnu::noinline]] void scribble_stack() {
    volatile uint8_t junk[96 * 1024];
    std::memset(const_cast<uint8_t *>(junk), 0xA5, sizeof junk);
}

// Runs in a child process, whose stack it changes for good; the exit status is the verdict.
[[noreturn]] void run_coroutine_on_growing_stack() {
    uintptr_t top =
        make_stack_grow_on_demand(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    test_context.yield_code = YIELD_DONE;
    body_rounds = 0;
    int runs = 0;
    while (coro_run(&test_context, body_deep) != YIELD_DONE) {
        scribble_stack();
        runs++;
    }
    // The body ran pages below the old guard page: they were committed as the guard walked down.
    uintptr_t deepest = reinterpret_cast<uintptr_t>(test_context.stack_low);
    bool grown = deepest < top - PAGE && !is_reserved_only(deepest);
    if (runs != DEPTH + 1 || body_rounds != DEPTH + 1 || !grown) std::_Exit(1);
    // A crash may end the process with any status, so the verdict is this line too.
    std::fputs("the stack grew page by page\n", stderr);
    std::_Exit(0);
}

TEST(CoroStackProbeDeathTest, GapFrameIsTouchedPageByPageSoTheStackGrowsThroughItsGuardPage) {
    EXPECT_EXIT(run_coroutine_on_growing_stack(), testing::ExitedWithCode(0),
                "the stack grew page by page");
}

} // namespace
