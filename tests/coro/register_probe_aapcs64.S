/* Test helpers for the AAPCS64 switch: call coro_run or coro_yield with x19-x29 and d8-d15
 * holding a known pattern, and report what those registers hold when the call returns. Compiled
 * code would choose by itself which values to keep there; these make the choice certain.
 *
 *   int32_t registers_run_with(StreamContext *ctx, CoroBody body, const RegisterBank *load,
 *                              RegisterBank *seen)
 *   void    registers_yield_with(StreamContext *ctx, int32_t code, const RegisterBank *load,
 *                                RegisterBank *seen)
 *
 * A RegisterBank is 152 bytes: x19 ... x29, then d8 ... d15. The caller's own registers are
 * kept, as the convention requires; seen waits in the frame, which the switch preserves.
 *
 * Frame: sp+160 seen, sp+96 the caller's d8-d15, sp+16 its x19-x28, sp+0 its x29 x30.
 */
#define BANK_D 88

.macro register_probe name, target
    .globl \name
    .type \name, %function
    .p2align 4
\name:
    .cfi_startproc
    hint #34                            /* bti c */
    sub sp, sp, #176
    .cfi_def_cfa_offset 176
    stp x29, x30, [sp, #0]
    .cfi_offset x29, -176
    .cfi_offset x30, -168
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    stp x23, x24, [sp, #48]
    stp x25, x26, [sp, #64]
    stp x27, x28, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    str x3, [sp, #160]
    ldp x19, x20, [x2, #0]
    ldp x21, x22, [x2, #16]
    ldp x23, x24, [x2, #32]
    ldp x25, x26, [x2, #48]
    ldp x27, x28, [x2, #64]
    ldr x29, [x2, #80]
    ldp d8, d9, [x2, #BANK_D+0]
    ldp d10, d11, [x2, #BANK_D+16]
    ldp d12, d13, [x2, #BANK_D+32]
    ldp d14, d15, [x2, #BANK_D+48]
    bl \target
    ldr x9, [sp, #160]
    stp x19, x20, [x9, #0]
    stp x21, x22, [x9, #16]
    stp x23, x24, [x9, #32]
    stp x25, x26, [x9, #48]
    stp x27, x28, [x9, #64]
    str x29, [x9, #80]
    stp d8, d9, [x9, #BANK_D+0]
    stp d10, d11, [x9, #BANK_D+16]
    stp d12, d13, [x9, #BANK_D+32]
    stp d14, d15, [x9, #BANK_D+48]
    ldp x19, x20, [sp, #16]
    ldp x21, x22, [sp, #32]
    ldp x23, x24, [sp, #48]
    ldp x25, x26, [sp, #64]
    ldp x27, x28, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    ldp x29, x30, [sp, #0]
    add sp, sp, #176
    .cfi_def_cfa_offset 0
    ret
    .cfi_endproc
    .size \name, .-\name
.endm

    .text
    register_probe registers_run_with, coro_run
    register_probe registers_yield_with, coro_yield

    .section .note.GNU-stack,"",%progbits
