/* Coroutine switch for the x86-64 System V ABI (Linux, ELF).
 *
 * coro_run frame (the driver's side), from high addresses to low:
 *   rsp+72  return address into the driver
 *   rsp+24  rbp rbx r12 r13 r14 r15        the driver's callee-saved registers
 *   rsp+16  padding                        keeps rsp 16-byte aligned at calls
 *   rsp+8   body
 *   rsp+0   ctx                            driver_point.stack_ptr = rsp
 *
 * coro_enter frame, directly below coro_run's (the body's stack region starts below it):
 *   +65544  return address into coro_run   stale after the first yield: coro_run's later
 *                                          calls of memcpy write the same slot
 *   +65536  padding, 8 bytes               makes stack_base 16-byte aligned
 *   +0      gap block, 65536 bytes         never touched; its lowest byte is stack_base
 *   -16     ctx, and 8 bytes of padding    top of the body's region, saved with it
 *   -24     return address into coro_enter
 *           ... frames of the body ...
 *
 * A body that returns therefore never returns through that stale slot: coro_enter takes ctx
 * from its own slot and leaves for the driver as a yield of 0 does. Its CFI does the same for
 * debuggers and unwinders: the caller's frame is the one driver_point names.
 *
 * coro_yield frame (the body's side), at the bottom of the body's live stack:
 *   rsp+72  return address into the body
 *   rsp+24  rbp rbx r12 r13 r14 r15        the body's callee-saved registers
 *   rsp+16  padding                        keeps stack_low 16-byte aligned
 *   rsp+8   code
 *   rsp+0   ctx                            stack_low = body_point.stack_ptr = rsp
 *           ... memcpy's frame, never saved ...
 *
 * A resume point is captured with a RIP-relative lea of the continuation label and a store of
 * rsp: nothing is ever written below the real stack pointer. Arriving at a label by a jump is
 * the capture's second return, with the frame as the prologue left it, so the CFI of the
 * prologue describes it there too.
 */
#include "coro/context_layout.h"

/* The prologue shared by coro_run and coro_yield, with its CFI. */
.macro save_callee_saved
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    subq $24, %rsp
    .cfi_adjust_cfa_offset 24
.endm

/* Undoes save_callee_saved and returns. The CFI state is kept for the code after it. */
.macro restore_callee_saved_and_return
    .cfi_remember_state
    addq $24, %rsp
    .cfi_adjust_cfa_offset -24
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_restore_state
.endm

    .text

    .globl coro_run
    .type coro_run, @function
    .p2align 4
coro_run:
    .cfi_startproc
    save_callee_saved
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    leaq .Ldriver_resumed(%rip), %rax
    movq %rax, CTX_DRIVER_POINT+POINT_CODE_ADDR(%rdi)
    movq %rsp, CTX_DRIVER_POINT+POINT_STACK_PTR(%rdi)
    cmpl $0, CTX_YIELD_CODE(%rdi)
    jne .Lresume_body
    call coro_enter                     /* never returns: it leaves by driver_point */
.Lresume_body:
    /* Copy the saved stack back; memcpy runs inside the gap block, clear of the target. */
    movq CTX_STACK_LOW(%rdi), %rax
    movq CTX_STACK_BASE(%rdi), %rdx
    subq %rax, %rdx
    leaq CTX_STACK_SAVE(%rdi), %rsi
    movq %rax, %rdi
    call memcpy@PLT
    movq 0(%rsp), %rdi
    movq CTX_BODY_POINT+POINT_STACK_PTR(%rdi), %rsp
    jmp *CTX_BODY_POINT+POINT_CODE_ADDR(%rdi)
.Ldriver_resumed:
    movq 0(%rsp), %rdi
    movl CTX_YIELD_CODE(%rdi), %eax
    restore_callee_saved_and_return
    .cfi_endproc
    .size coro_run, .-coro_run

    .type coro_enter, @function
    .p2align 4
coro_enter:
    .cfi_startproc
    subq $STACK_GAP_BYTES+8, %rsp
    .cfi_adjust_cfa_offset STACK_GAP_BYTES+8
    movq %rsp, CTX_STACK_BASE(%rdi)
    subq $16, %rsp
    .cfi_adjust_cfa_offset 16
    movq %rdi, 0(%rsp)
    /* From here the unwinder finds the caller through ctx->driver_point, not through the stale
     * return slot: CFA = driver_point.stack_ptr, and the return address is
     * driver_point.code_addr, both read through the ctx saved at rsp+0 (one-byte operands:
     * the offsets are below 128). */
    .cfi_escape 0x0f, 6, 0x77, 0, 0x06, 0x23, CTX_DRIVER_POINT+POINT_STACK_PTR, 0x06
    .cfi_escape 0x10, 16, 5, 0x77, 0, 0x06, 0x23, CTX_DRIVER_POINT+POINT_CODE_ADDR
    call *%rsi                          /* body(ctx); rsp is 16-byte aligned here */
    /* The body returned, perhaps after yielding: end the run as a yield of 0 would. */
    movq 0(%rsp), %rdi
    movl $0, CTX_YIELD_CODE(%rdi)           /* YIELD_DONE */
    movq CTX_DRIVER_POINT+POINT_STACK_PTR(%rdi), %rsp
    jmp *CTX_DRIVER_POINT+POINT_CODE_ADDR(%rdi)
    .cfi_endproc
    .size coro_enter, .-coro_enter

    .globl coro_yield
    .type coro_yield, @function
    .p2align 4
coro_yield:
    .cfi_startproc
    save_callee_saved
    movq %rdi, 0(%rsp)
    movl %esi, 8(%rsp)
    movq %rsp, CTX_STACK_LOW(%rdi)
    leaq .Lbody_resumed(%rip), %rax
    movq %rax, CTX_BODY_POINT+POINT_CODE_ADDR(%rdi)
    movq %rsp, CTX_BODY_POINT+POINT_STACK_PTR(%rdi)
    movl %esi, CTX_YIELD_CODE(%rdi)
    movq CTX_STACK_BASE(%rdi), %rdx
    subq %rsp, %rdx
    cmpq $STACK_SAVE_BYTES, %rdx
    ja .Lstack_overflow
#ifdef ZIPWALK_ASAN
    /* The body's frames are left by a jump: clear their poison, or the driver's calls would
     * trip over it. Only the live stack can hold any, so this is cheaper than
     * __asan_handle_no_return, which asks the kernel for the signal stack at every yield. */
    movq %rsp, %rdi
    movq %rdx, %rsi
    call __asan_unpoison_memory_region@PLT
    movq 0(%rsp), %rdi
    movq CTX_STACK_BASE(%rdi), %rdx
    subq %rsp, %rdx
#endif
    leaq CTX_STACK_SAVE(%rdi), %rdi
    movq %rsp, %rsi
    call memcpy@PLT
    movq 0(%rsp), %rdi
    movq CTX_DRIVER_POINT+POINT_STACK_PTR(%rdi), %rsp
    jmp *CTX_DRIVER_POINT+POINT_CODE_ADDR(%rdi)
.Lbody_resumed:
    restore_callee_saved_and_return
.Lstack_overflow:
    call coro_stack_overflow@PLT
    .cfi_endproc
    .size coro_yield, .-coro_yield

    .section .note.GNU-stack,"",@progbits
