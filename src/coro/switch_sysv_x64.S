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
 *   +65544  return address into coro_run
 *   +65536  padding, 8 bytes               makes stack_base 16-byte aligned
 *   +0      gap block, 65536 bytes         never touched; its lowest byte is stack_base
 *   -8      return address into coro_enter (first word of the body's region; no home area)
 *           ... frames of the body ...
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
 * the capture's second return.
 */
#include "coro/context_layout.h"

    .text

    .globl coro_run
    .type coro_run, @function
    .p2align 4
coro_run:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $24, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    leaq .Ldriver_resumed(%rip), %rax
    movq %rax, CTX_DRIVER_POINT+POINT_CODE_ADDR(%rdi)
    movq %rsp, CTX_DRIVER_POINT+POINT_STACK_PTR(%rdi)
    cmpl $0, CTX_YIELD_CODE(%rdi)
    jne .Lresume_body
    call coro_enter                     /* the body returned without yielding */
    jmp .Ldriver_resumed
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
    addq $24, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size coro_run, .-coro_run

    .type coro_enter, @function
    .p2align 4
coro_enter:
    subq $STACK_GAP_BYTES+8, %rsp
    movq %rsp, CTX_STACK_BASE(%rdi)
    call *%rsi                          /* body(ctx); rsp is 16-byte aligned here */
    addq $STACK_GAP_BYTES+8, %rsp
    ret
    .size coro_enter, .-coro_enter

    .globl coro_yield
    .type coro_yield, @function
    .p2align 4
coro_yield:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $24, %rsp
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
    /* The frames between here and coro_run are left by a jump: clear their poison. */
    call __asan_handle_no_return@PLT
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
    addq $24, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
.Lstack_overflow:
    call coro_stack_overflow@PLT
    .size coro_yield, .-coro_yield

    .section .note.GNU-stack,"",@progbits
