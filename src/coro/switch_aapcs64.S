/* Coroutine switch for the 64-bit ARM procedure call standard (AAPCS64; Linux, ELF).
 * Arguments come in x0, x1; x19-x28, the frame pointer x29, sp and d8-d15 (the low halves of
 * v8-v15) are callee-saved. The return address arrives in x30, not on the stack.
 *
 * coro_run frame (the driver's side), from high addresses to low:
 *   sp+160  x29 x30                the driver's frame record; x29 points here
 *   sp+80   x19 x20 ... x27 x28    the driver's callee-saved registers, x19 lowest
 *   sp+16   d8 d9 ... d14 d15      d8 lowest
 *   sp+8    body
 *   sp+0    ctx                    driver_point.stack_ptr = sp
 *
 * coro_enter frame, directly below coro_run's (the body's stack region starts below the gap):
 *   +32     gap block, 65536 bytes never touched; its lowest byte is stack_base. coro_run's
 *                                  later calls of memcpy run in its top part
 *   +16     x29 x30                coro_enter's frame record: coro_run's frame and the return
 *                                  into coro_run. Inside the body's region, so saved and put
 *                                  back with it: the frame chain and the CFI that read it stay
 *                                  true at every resume (coro_run's frame is rebuilt at the
 *                                  same address each time)
 *   +0      ctx, and 8 bytes of padding
 *           ... frames of the body ...
 *
 * A body that returns never returns through that record's x30: coro_enter takes ctx from its
 * own slot and leaves for the driver as a yield of 0 does.
 *
 * coro_yield frame (the body's side), at the bottom of the body's live stack: the same as
 * coro_run's, with the body's registers and code in place of body.
 *   sp+0    ctx                    stack_low = body_point.stack_ptr = sp
 *           ... memcpy's frame, never saved ...
 *
 * A resume point is captured with an adr of the continuation label and a store of sp: nothing
 * is ever written below the real stack pointer. Arriving at a label by a jump is the capture's
 * second return, with the frame as the prologue left it, so the CFI of the prologue describes
 * it there too; each label is a landing pad for that jump ("bti j"). When the compiler signs
 * return addresses, so does the switch, with sp as modifier: sp is the same when it returns,
 * after a switch or not. Hint-space encodings keep it running on cores without branch targets
 * or pointer signing.
 */
#include "coro/context_layout.h"

/* stp and ldp move these pairs in one instruction each. */
#if CTX_STACK_LOW != CTX_STACK_BASE + 8 || POINT_STACK_PTR != POINT_CODE_ADDR + 8
#error "the switch loads stack_base with stack_low, and code_addr with stack_ptr, as pairs"
#endif

#define FRAME_SIZE 176
#define SLOT_CTX 0
#define SLOT_ARG 8
#define SLOT_D 16
#define SLOT_X 80
#define SLOT_RECORD 160

#define BTI_C hint #34 /* landing pad for calls */
#define BTI_J hint #36 /* landing pad for jumps */

/* Signing x30 with sp as modifier, and checking and stripping that signature, with the CFI that
 * tells unwinders the saved x30 is signed: where -mbranch-protection asks for it. */
#if defined(__ARM_FEATURE_PAC_DEFAULT)
#define FEATURE_PAC 2
.macro sign_return_address
    hint #25 /* paciasp */
    .cfi_negate_ra_state
.endm
.macro check_return_address
    hint #29 /* autiasp */
    .cfi_negate_ra_state
.endm
#else
#define FEATURE_PAC 0
.macro sign_return_address
.endm
.macro check_return_address
.endm
#endif

/* The prologue shared by coro_run and coro_yield, with its CFI. */
.macro save_callee_saved
    BTI_C
    sign_return_address
    sub sp, sp, #FRAME_SIZE
    .cfi_def_cfa_offset FRAME_SIZE
    stp x29, x30, [sp, #SLOT_RECORD]
    .cfi_offset x29, SLOT_RECORD-FRAME_SIZE
    .cfi_offset x30, SLOT_RECORD+8-FRAME_SIZE
    add x29, sp, #SLOT_RECORD
    stp x19, x20, [sp, #SLOT_X+0]
    stp x21, x22, [sp, #SLOT_X+16]
    stp x23, x24, [sp, #SLOT_X+32]
    stp x25, x26, [sp, #SLOT_X+48]
    stp x27, x28, [sp, #SLOT_X+64]
    .irp n, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28
    .cfi_offset x\n, SLOT_X+(\n-19)*8-FRAME_SIZE
    .endr
    stp d8, d9, [sp, #SLOT_D+0]
    stp d10, d11, [sp, #SLOT_D+16]
    stp d12, d13, [sp, #SLOT_D+32]
    stp d14, d15, [sp, #SLOT_D+48]
    .irp n, 8, 9, 10, 11, 12, 13, 14, 15
    .cfi_offset d\n, SLOT_D+(\n-8)*8-FRAME_SIZE
    .endr
.endm

/* Undoes save_callee_saved and returns. The CFI state is kept for the code after it. */
.macro restore_callee_saved_and_return
    .cfi_remember_state
    ldp d8, d9, [sp, #SLOT_D+0]
    ldp d10, d11, [sp, #SLOT_D+16]
    ldp d12, d13, [sp, #SLOT_D+32]
    ldp d14, d15, [sp, #SLOT_D+48]
    ldp x19, x20, [sp, #SLOT_X+0]
    ldp x21, x22, [sp, #SLOT_X+16]
    ldp x23, x24, [sp, #SLOT_X+32]
    ldp x25, x26, [sp, #SLOT_X+48]
    ldp x27, x28, [sp, #SLOT_X+64]
    ldp x29, x30, [sp, #SLOT_RECORD]
    add sp, sp, #FRAME_SIZE
    .cfi_def_cfa_offset 0
    check_return_address
    ret
    .cfi_restore_state
.endm

    .text

    .globl coro_run
    .type coro_run, %function
    .p2align 4
coro_run:
    .cfi_startproc
    save_callee_saved
    stp x0, x1, [sp, #SLOT_CTX]
    adr x9, .Ldriver_resumed
    mov x10, sp
    stp x9, x10, [x0, #CTX_DRIVER_POINT]
    ldr w9, [x0, #CTX_YIELD_CODE]
    cbnz w9, .Lresume_body
    bl coro_enter                       /* never returns: it leaves by driver_point */
.Lresume_body:
    /* Copy the saved stack back; memcpy runs inside the gap block, clear of the target. */
    ldp x9, x10, [x0, #CTX_STACK_BASE]  /* stack_base, stack_low */
    sub x2, x9, x10
    add x1, x0, #CTX_STACK_SAVE
    mov x0, x10
    bl memcpy
    ldr x0, [sp, #SLOT_CTX]
    ldp x16, x9, [x0, #CTX_BODY_POINT]
    mov sp, x9
    br x16
.Ldriver_resumed:
    BTI_J
    ldr x0, [sp, #SLOT_CTX]
    ldr w0, [x0, #CTX_YIELD_CODE]
    restore_callee_saved_and_return
    .cfi_endproc
    .size coro_run, .-coro_run

    .type coro_enter, %function
    .p2align 4
coro_enter:
    .cfi_startproc
    sub sp, sp, #STACK_GAP_BYTES
    .cfi_def_cfa_offset STACK_GAP_BYTES
    mov x9, sp
    str x9, [x0, #CTX_STACK_BASE]
    sub sp, sp, #32
    .cfi_def_cfa_offset STACK_GAP_BYTES+32
    stp x29, x30, [sp, #16]
    .cfi_offset x29, -(STACK_GAP_BYTES+16)
    .cfi_offset x30, -(STACK_GAP_BYTES+8)
    add x29, sp, #16
    .cfi_def_cfa x29, STACK_GAP_BYTES+16 /* found through the record, as the body's frames are */
    str x0, [sp]
    blr x1                              /* body(ctx); sp is 16-byte aligned, as always */
    /* The body returned, perhaps after yielding: end the run as a yield of 0 would. */
    ldr x0, [sp]
    str wzr, [x0, #CTX_YIELD_CODE]      /* YIELD_DONE */
    ldp x16, x9, [x0, #CTX_DRIVER_POINT]
    mov sp, x9
    br x16
    .cfi_endproc
    .size coro_enter, .-coro_enter

    .globl coro_yield
    .type coro_yield, %function
    .p2align 4
coro_yield:
    .cfi_startproc
    save_callee_saved
    str x0, [sp, #SLOT_CTX]
    str w1, [sp, #SLOT_ARG]
    mov x9, sp
    str x9, [x0, #CTX_STACK_LOW]
    adr x10, .Lbody_resumed
    stp x10, x9, [x0, #CTX_BODY_POINT]
    str w1, [x0, #CTX_YIELD_CODE]
    ldr x2, [x0, #CTX_STACK_BASE]
    sub x2, x2, x9
    cmp x2, #STACK_SAVE_BYTES
    b.hi .Lstack_overflow
#ifdef ZIPWALK_ASAN
    /* The body's frames are left by a jump: clear their poison, or the driver's calls would
     * trip over it. Only the live stack can hold any, so this is cheaper than
     * __asan_handle_no_return, which asks the kernel for the signal stack at every yield. */
    mov x0, sp
    mov x1, x2
    bl __asan_unpoison_memory_region
    ldr x0, [sp, #SLOT_CTX]
    ldr x2, [x0, #CTX_STACK_BASE]
    mov x9, sp
    sub x2, x2, x9
#endif
    add x0, x0, #CTX_STACK_SAVE
    mov x1, sp
    bl memcpy
    ldr x0, [sp, #SLOT_CTX]
    ldp x16, x9, [x0, #CTX_DRIVER_POINT]
    mov sp, x9
    br x16
.Lbody_resumed:
    BTI_J
    restore_callee_saved_and_return
.Lstack_overflow:
    bl coro_stack_overflow
    brk #0                              /* keeps the return address inside this function */
    .cfi_endproc
    .size coro_yield, .-coro_yield

    .section .note.GNU-stack,"",%progbits

/* Tells the linker that this object has its landing pads (and signs its return addresses, when
 * built to), so a program built with branch protection stays marked as such. */
    .section .note.gnu.property,"a"
    .p2align 3
    .word 4                             /* size of the name */
    .word 16                            /* size of the property */
    .word 5                             /* NT_GNU_PROPERTY_TYPE_0 */
    .asciz "GNU"
    .word 0xc0000000                    /* GNU_PROPERTY_AARCH64_FEATURE_1_AND */
    .word 4
    .word 1 | FEATURE_PAC               /* GNU_PROPERTY_AARCH64_FEATURE_1_BTI, _PAC */
    .word 0
