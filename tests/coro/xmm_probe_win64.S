/* Test helpers for the Windows x64 switch: call coro_run or coro_yield with xmm6-xmm15 holding
 * a known pattern, and report what those registers hold when the call returns. Compiled code
 * would choose by itself which values to keep there; these make the choice certain.
 *
 *   int32_t xmm_run_with(StreamContext *ctx, CoroBody body, const XmmBank *load, XmmBank *seen)
 *   void    xmm_yield_with(StreamContext *ctx, int32_t code, const XmmBank *load, XmmBank *seen)
 *
 * An XmmBank is 160 bytes: xmm6 first. The caller's own xmm6-xmm15 are kept, as the convention
 * requires; rsi holds seen across the call, a register the switch must preserve anyway.
 */

/* Frame: rsp+192 padding, 16 bytes, rsp+32 the caller's xmm6-xmm15, rsp+0 home area of the callee. */
.macro xmm_probe name, target
    .globl \name
    .def \name; .scl 2; .type 32; .endef
    .p2align 4
    .seh_proc \name
\name:
    pushq %rsi
    .seh_pushreg %rsi
    subq $208, %rsp
    .seh_stackalloc 208
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movaps %xmm\n, 32+(\n-6)*16(%rsp)
    .seh_savexmm %xmm\n, 32+(\n-6)*16
    .endr
    .seh_endprologue
    movq %r9, %rsi
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movups (\n-6)*16(%r8), %xmm\n
    .endr
    call \target
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movups %xmm\n, (\n-6)*16(%rsi)
    .endr
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movaps 32+(\n-6)*16(%rsp), %xmm\n
    .endr
    addq $208, %rsp
    popq %rsi
    ret
    .seh_endproc
.endm

    .text
    xmm_probe xmm_run_with, coro_run
    xmm_probe xmm_yield_with, coro_yield
