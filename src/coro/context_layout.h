/* Byte offsets of the StreamContext fields that the switch assembly touches.
 * Shared by the assembly files and context.h, which checks them with static_assert. */
#ifndef ZIPWALK_CORO_CONTEXT_LAYOUT_H
#define ZIPWALK_CORO_CONTEXT_LAYOUT_H

#define CTX_STACK_BASE 48
#define CTX_STACK_LOW 56
#define CTX_YIELD_CODE 64
#define CTX_DRIVER_POINT 72
#define CTX_BODY_POINT 88
#define CTX_STACK_SAVE 104

#define POINT_CODE_ADDR 0
#define POINT_STACK_PTR 8

#define STACK_SAVE_BYTES 16384
#define STACK_GAP_BYTES 65536

#endif
