/* The cache of large freed blocks in libjxl's Windows DLL: its limits, and the functions the
 * DLL's link puts in place of the heap's (--wrap), with the heap's own under their __real_ names.
 * large_block_cache.c says why it exists. */
#ifndef ZIPWALK_LARGE_BLOCK_CACHE_H
#define ZIPWALK_LARGE_BLOCK_CACHE_H

#include <stddef.h>

#define LARGE ((size_t)256 << 10)      /* smaller blocks are the heap's alone */
#define CACHE_BYTES ((size_t)64 << 20) /* freed blocks kept, in bytes at most */
#define CACHE_SLOTS 16                 /* and in blocks */
#define LIVE_SLOTS 256 /* large blocks out at once that are known; more go to the heap as usual */

#ifdef __cplusplus
extern "C" {
#endif

void *__wrap_malloc(size_t size);
void __wrap_free(void *block);
void *__wrap_realloc(void *block, size_t size);
void *__wrap_calloc(size_t count, size_t size);

void *__real_malloc(size_t size);
void __real_free(void *block);
void *__real_realloc(void *block, size_t size);
void *__real_calloc(size_t count, size_t size);

/* Gives every cached block back to the heap. */
void large_block_cache_release(void);

#ifdef __cplusplus
}
#endif

#endif
