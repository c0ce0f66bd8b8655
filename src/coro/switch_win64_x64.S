/* Coroutine switch for the Windows x64 calling convention (PE/COFF, GNU as).
 * Arguments come in rcx, rdx; rbx rbp rdi rsi r12-r15 and xmm6-xmm15 are callee-saved, and every
 * caller leaves a 32-byte home area above the return address for its callee.
 *
 * coro_run frame (the driver's side), from high addresses to low:
 *   rsp+280  return address into the driver
 *   rsp+216  rbx rbp rdi rsi r12 r13 r14 r15  the driver's callee-saved registers, rbx highest
 *   rsp+208  padding                          keeps rsp 16-byte aligned at calls
 *   rsp+48   xmm6 ... xmm15                   10 x 16 bytes, xmm6 lowest
 *   rsp+40   body
 *   rsp+32   ctx
 *   rsp+0    home area of coro_enter and memcpy
 *                                             driver_point.stack_ptr = rsp
 *
 * coro_enter frame, directly below coro_run's (the body's stack region starts below the gap):
 *   +65592   return address into coro_run     stale after the first yield: coro_run's later
 *                                             calls of memcpy write the same slot
 *   +65584   padding, 8 bytes                 makes stack_base 16-byte aligned
 *   +48      gap block, 65536 bytes           never touched after the probe; its lowest byte
 *                                             is stack_base
 *   +32      ctx, and 8 bytes of padding      top of the body's region, saved with it
 *   +0       home area of the body, 32 bytes
 *   -8       return address into coro_enter
 *            ... frames of the body ...
 *
 * A body that returns therefore never returns through that stale slot: coro_enter takes ctx
 * from its own slot and leaves for the driver as a yield of 0 does.
 *
 * coro_yield frame (the body's side), at the bottom of the body's live stack:
 *   rsp+280  return address into the body
 *   rsp+216  rbx rbp rdi rsi r12 r13 r14 r15  the body's callee-saved registers
 *   rsp+208  padding
 *   rsp+48   xmm6 ... xmm15
 *   rsp+40   code
 *   rsp+32   ctx                              stack_low = rsp+32, 16-byte aligned
 *   rsp+0    home area of memcpy              body_point.stack_ptr = rsp; never saved
 *
 * stack_base and stack_low are both 16-byte aligned, so the saved size is a multiple of 16.
 * A resume point is captured with a RIP-relative lea of the continuation label and a store of
 * rsp, never by a call on a borrowed stack pointer. Arriving at a label by a jump is the
 * capture's second return, with the frame exactly as the prologue left it, so the unwind data
 * of the prologue describes it there too. The only writes below rsp are coro_enter's probes,
 * which, like the compiler's stack-probe helper, or zero into one word of each page.
 */
#include "coro/context_layout.h"

#define FRAME_LOCALS 216 /* home area, ctx, body or code, ten xmm slots, padding */
#define SLOT_CTX 32
#define SLOT_ARG 40
#define SLOT_XMM 48
#define ENTER_FRAME (STACK_GAP_BYTES + 8 + 16 + 32)
#define ENTER_SLOT_CTX 32
#define PAGE 4096

/* The prologue shared by coro_run and coro_yield, with its unwind data. */
.macro save_callee_saved
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $FRAME_LOCALS, %rsp
    .seh_stackalloc FRAME_LOCALS
    movaps %xmm6, SLOT_XMM+0(%rsp)
    .seh_savexmm %xmm6, SLOT_XMM+0
    movaps %xmm7, SLOT_XMM+16(%rsp)
    .seh_savexmm %xmm7, SLOT_XMM+16
    movaps %xmm8, SLOT_XMM+32(%rsp)
    .seh_savexmm %xmm8, SLOT_XMM+32
    movaps %xmm9, SLOT_XMM+48(%rsp)
    .seh_savexmm %xmm9, SLOT_XMM+48
    movaps %xmm10, SLOT_XMM+64(%rsp)
    .seh_savexmm %xmm10, SLOT_XMM+64
    movaps %xmm11, SLOT_XMM+80(%rsp)
    .seh_savexmm %xmm11, SLOT_XMM+80
    movaps %xmm12, SLOT_XMM+96(%rsp)
    .seh_savexmm %xmm12, SLOT_XMM+96
    movaps %xmm13, SLOT_XMM+112(%rsp)
    .seh_savexmm %xmm13, SLOT_XMM+112
    movaps %xmm14, SLOT_XMM+128(%rsp)
    .seh_savexmm %xmm14, SLOT_XMM+128
    movaps %xmm15, SLOT_XMM+144(%rsp)
    .seh_savexmm %xmm15, SLOT_XMM+144
    .seh_endprologue
.endm

/* Undoes save_callee_saved and returns; in the form the unwinder knows as an epilogue. */
.macro restore_callee_saved_and_return
    movaps SLOT_XMM+0(%rsp), %xmm6
    movaps SLOT_XMM+16(%rsp), %xmm7
    movaps SLOT_XMM+32(%rsp), %xmm8
    movaps SLOT_XMM+48(%rsp), %xmm9
    movaps SLOT_XMM+64(%rsp), %xmm10
    movaps SLOT_XMM+80(%rsp), %xmm11
    movaps SLOT_XMM+96(%rsp), %xmm12
    movaps SLOT_XMM+112(%rsp), %xmm13
    movaps SLOT_XMM+128(%rsp), %xmm14
    movaps SLOT_XMM+144(%rsp), %xmm15
    addq $FRAME_LOCALS, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    ret
.endm

    .text

    .globl coro_run
    .def coro_run; .scl 2; .type 32; .endef
    .p2align 4
    .seh_proc coro_run
coro_run:
    save_callee_saved
    movq %rcx, SLOT_CTX(%rsp)
    movq %rdx, SLOT_ARG(%rsp)
    leaq .Ldriver_resumed(%rip), %rax
    movq %rax, CTX_DRIVER_POINT+POINT_CODE_ADDR(%rcx)
    movq %rsp, CTX_DRIVER_POINT+POINT_STACK_PTR(%rcx)
    cmpl $0, CTX_YIELD_CODE(%rcx)
    jne .Lresume_body
    call coro_enter                     /* never returns: it leaves by driver_point */
.Lresume_body:
    /* Copy the saved stack back; memcpy runs inside the gap block, clear of the target. */
    movq CTX_STACK_LOW(%rcx), %rax
    movq CTX_STACK_BASE(%rcx), %r8
    subq %rax, %r8
    leaq CTX_STACK_SAVE(%rcx), %rdx
    movq %rax, %rcx
    call memcpy
    movq SLOT_CTX(%rsp), %rcx
    movq CTX_BODY_POINT+POINT_STACK_PTR(%rcx), %rsp
    jmp *CTX_BODY_POINT+POINT_CODE_ADDR(%rcx)
.Ldriver_resumed:
    movq SLOT_CTX(%rsp), %rcx
    movl CTX_YIELD_CODE(%rcx), %eax
    restore_callee_saved_and_return
    .seh_endproc

    .def coro_enter; .scl 3; .type 32; .endef
    .p2align 4
    .seh_proc coro_enter
coro_enter:
    /* Windows commits a thread's stack only as its guard page is touched, one page at a time
     * from the top, so the frame's pages are touched in that order before rsp moves past them.
     * r10 walks down from the return address's page; or-ing zero leaves the memory as it is. */
    movq %rsp, %r10
    movq %rsp, %r11
    subq $ENTER_FRAME, %r11
.Lprobe:
    subq $PAGE, %r10
    cmpq %r11, %r10
    jb .Lprobed
    orq $0, (%r10)
    jmp .Lprobe
.Lprobed:
    orq $0, (%r11)
    subq $ENTER_FRAME, %rsp
    .seh_stackalloc ENTER_FRAME
    .seh_endprologue
    leaq ENTER_SLOT_CTX+16(%rsp), %rax
    movq %rax, CTX_STACK_BASE(%rcx)
    movq %rcx, ENTER_SLOT_CTX(%rsp)
    call *%rdx                          /* body(ctx); rsp is 16-byte aligned here */
    /* The body returned, perhaps after yielding: end the run as a yield of 0 would. */
    movq ENTER_SLOT_CTX(%rsp), %rcx
    movl $0, CTX_YIELD_CODE(%rcx)       /* YIELD_DONE */
    movq CTX_DRIVER_POINT+POINT_STACK_PTR(%rcx), %rsp
    jmp *CTX_DRIVER_POINT+POINT_CODE_ADDR(%rcx)
    .seh_endproc

    .globl coro_yield
    .def coro_yield; .scl 2; .type 32; .endef
    .p2align 4
    .seh_proc coro_yield
coro_yield:
    save_callee_saved
    movq %rcx, SLOT_CTX(%rsp)
    movl %edx, SLOT_ARG(%rsp)
    leaq SLOT_CTX(%rsp), %rax
    movq %rax, CTX_STACK_LOW(%rcx)
    leaq .Lbody_resumed(%rip), %rax
    movq %rax, CTX_BODY_POINT+POINT_CODE_ADDR(%rcx)
    movq %rsp, CTX_BODY_POINT+POINT_STACK_PTR(%rcx)
    movl %edx, CTX_YIELD_CODE(%rcx)
    movq CTX_STACK_BASE(%rcx), %r8
    movq CTX_STACK_LOW(%rcx), %rdx
    subq %rdx, %r8
    cmpq $STACK_SAVE_BYTES, %r8
    ja .Lstack_overflow
    leaq CTX_STACK_SAVE(%rcx), %rcx
    call memcpy
    movq SLOT_CTX(%rsp), %rcx
    movq CTX_DRIVER_POINT+POINT_STACK_PTR(%rcx), %rsp
    jmp *CTX_DRIVER_POINT+POINT_CODE_ADDR(%rcx)
.Lbody_resumed:
    restore_callee_saved_and_return
.Lstack_overflow:
    call coro_stack_overflow
    ud2                                 /* keeps the return address inside this function */
    .seh_endproc
