// The stack-copying coroutine: the walker runs as the body of coro_run on the driver's own stack,
// and coro_yield copies its live stack aside so the driver can use that stack in the meantime.
// Also the single StreamContext that the driver, the engine and the walker share.
#pragma once

#include "coro/context_layout.h"
#include "zip/records.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t IN_BUF_SIZE = 65536;
constexpr std::size_t OUT_BUF_SIZE = 65536;
constexpr std::size_t STACK_SAVE_SIZE = STACK_SAVE_BYTES;
constexpr std::size_t STACK_GAP_SIZE = STACK_GAP_BYTES;

constexpr int32_t YIELD_DONE = 0;
constexpr int32_t YIELD_NEED_INPUT = 1;
constexpr int32_t YIELD_NEED_OUTPUT = 2;
// Point the input window at the byte at stream position go_back_offset (3 and 4 are extract
// mode's). The driver answers in went_back and oldest_held.
constexpr int32_t YIELD_GO_BACK = 5;

struct ResumePoint {
    void *code_addr;
    void *stack_ptr;
};

// Windows: in_start <= in_cur <= in_end (all null, in_offset 0, before the first read), and
// out_start <= out_cur <= out_end == out_start + OUT_BUF_SIZE. The input window is a block the
// driver read, after at most a few bytes a look-ahead left unread in the window before it. The
// driver writes the windows, and in_eof, only while the body is suspended; the body only
// advances in_cur and out_cur.
struct StreamContext {
    uint8_t *in_cur;
    uint8_t *in_start;
    uint8_t *in_end;
    uint8_t *out_cur;
    uint8_t *out_start;
    uint8_t *out_end;
    uint8_t *stack_base; // lowest byte of the gap block: top of the body's stack region
    uint8_t *stack_low;  // bottom of the body's live stack at the latest yield
    int32_t yield_code;  // 0: the next coro_run starts the body afresh
    int32_t in_eof;
    ResumePoint driver_point;
    ResumePoint body_point;
    uint8_t stack_save[STACK_SAVE_SIZE];
    RecordArea record;
    uint64_t in_offset;     // the stream position of in_start: bytes of the input before it
    bool entry_not_decoded; // an entry of method 94 or 96 was refused, failed, or its bytes
                            // differ from those stored for it
    bool in_cut;            // the input is not a whole archive: it ended inside a record or
                            // before a sized entry's data was all there, or the walk ended
                            // without an end record read whole last
    bool walk_stopped;      // the driver can take no more output: the walk ends at once, and
                            // the decoding in hand with it (extract mode only)
    // A go-back. Body -> driver: the stream position it asks for. Driver -> body: whether the
    // window now begins there (false: those bytes cannot be had again, and nothing moved), and
    // the earliest stream position it could go back to, the bytes before it being lost.
    uint64_t go_back_offset;
    bool went_back;
    uint64_t oldest_held;
    // Extract mode's search of what an entry that did not check out claimed. Of the local header
    // just read: the offset of that entry's header, where the search found it inside its bytes,
    // else NOT_RESCUED (zip.h). Of the run: the bytes it could not search again, a pipe's further
    // back than the replay holds.
    uint64_t rescued_from;
    uint64_t bytes_not_searched;
};

static_assert(offsetof(StreamContext, in_cur) == 0);
static_assert(offsetof(StreamContext, in_start) == 8);
static_assert(offsetof(StreamContext, in_end) == 16);
static_assert(offsetof(StreamContext, out_cur) == 24);
static_assert(offsetof(StreamContext, out_start) == 32);
static_assert(offsetof(StreamContext, out_end) == 40);
static_assert(offsetof(StreamContext, stack_base) == CTX_STACK_BASE);
static_assert(offsetof(StreamContext, stack_low) == CTX_STACK_LOW);
static_assert(offsetof(StreamContext, yield_code) == CTX_YIELD_CODE);
static_assert(offsetof(StreamContext, in_eof) == CTX_YIELD_CODE + 4);
static_assert(offsetof(StreamContext, driver_point) == CTX_DRIVER_POINT);
static_assert(offsetof(StreamContext, body_point) == CTX_BODY_POINT);
static_assert(offsetof(StreamContext, stack_save) == CTX_STACK_SAVE);
static_assert(offsetof(StreamContext, record) > offsetof(StreamContext, stack_save));
static_assert(offsetof(ResumePoint, code_addr) == POINT_CODE_ADDR);
static_assert(offsetof(ResumePoint, stack_ptr) == POINT_STACK_PTR);

// The body's live stack is copied at every yield and must fit stack_save, so the frames of code
// that runs inside the body hold scalars only: records and buffers live in the context or in
// static storage. The build holds those sources to a frame-size bound (src/CMakeLists.txt).
using CoroBody = void (*)(StreamContext *ctx);

extern "C" {
// Starts body(ctx) if ctx->yield_code is 0, else resumes it after its latest coro_yield; returns
// the code of the body's next yield, or YIELD_DONE (0) when the body returns, whether or not it
// yielded before. The driver calls it from one and the same frame for the whole run.
int32_t coro_run(StreamContext *ctx, CoroBody body);

// Suspends the body and makes coro_run return code; returns when coro_run is next called,
// unless code is 0. Only code running inside the body calls it. A live stack larger than
// STACK_SAVE_SIZE ends the process with EXIT_STACK_OVERFLOW and one line on standard error.
void coro_yield(StreamContext *ctx, int32_t code);

// Called by coro_yield instead of overrunning stack_save; never returns.
[[noreturn]] void coro_stack_overflow(void);
}

constexpr int EXIT_STACK_OVERFLOW = 5;
