/* A cache of large freed blocks for libjxl's decoder DLL on Windows. libjxl takes its image
 * planes from malloc a few MiB at a time and frees them soon after; Wine's heap maps and unmaps
 * every block that large, which made JPEG reconstruction under Wine 1.4 times as slow as the same
 * code on Linux. Freed blocks of LARGE bytes and more are kept, up to CACHE_BYTES, and handed out
 * again for requests they fit. The DLL is linked with --wrap for the four functions, so only its
 * own calls come here. dejpg runs libjxl without a parallel runner: one thread, nothing locked. */
#include "large_block_cache.h"

#include <stdint.h>
#include <string.h>

struct block {
    void *at;
    size_t size;
};

static struct block live[LIVE_SLOTS];
static size_t live_count;
static struct block cache[CACHE_SLOTS];
static size_t cache_count, cache_bytes;

static void *remember(void *at, size_t size) {
    if (at && live_count < LIVE_SLOTS) live[live_count++] = (struct block){at, size};
    return at;
}

/* The index of a known large block, or live_count. */
static size_t find_live(void *at) {
    size_t i = 0;
    while (i < live_count && live[i].at != at)
        i++;
    return i;
}

void *__wrap_malloc(size_t size) {
    if (size < LARGE) return __real_malloc(size);
    /* The smallest cached block that fits without wasting more than the request. */
    size_t best = CACHE_SLOTS;
    for (size_t i = 0; i < cache_count; i++) {
        if (cache[i].size >= size && cache[i].size / 2 <= size &&
            (best == CACHE_SLOTS || cache[i].size < cache[best].size))
            best = i;
    }
    if (best == CACHE_SLOTS || live_count == LIVE_SLOTS) return remember(__real_malloc(size), size);
    struct block taken = cache[best];
    cache[best] = cache[--cache_count];
    cache_bytes -= taken.size;
    return remember(taken.at, taken.size);
}

static void give_back_oldest(void) {
    __real_free(cache[0].at);
    cache_bytes -= cache[0].size;
    memmove(cache, cache + 1, --cache_count * sizeof cache[0]);
}

void __wrap_free(void *at) {
    if (!at) return;
    size_t i = find_live(at);
    if (i == live_count) {
        __real_free(at);
        return;
    }
    struct block freed = live[i];
    live[i] = live[--live_count];
    /* A block larger than the whole cache leaves the cached ones where they are. */
    if (freed.size > CACHE_BYTES) {
        __real_free(freed.at);
        return;
    }
    /* Room is made by giving back the oldest cached blocks. */
    while (cache_count == CACHE_SLOTS || cache_bytes + freed.size > CACHE_BYTES)
        give_back_oldest();
    cache[cache_count++] = freed;
    cache_bytes += freed.size;
}

void large_block_cache_release(void) {
    while (cache_count > 0)
        give_back_oldest();
}

void *__wrap_realloc(void *at, size_t size) {
    if (!at) return __wrap_malloc(size);
    size_t i = find_live(at);
    if (i == live_count) return __real_realloc(at, size);
    if (size == 0) {
        __wrap_free(at);
        return NULL;
    }
    if (size <= live[i].size) return at;
    void *moved = __wrap_malloc(size);
    if (!moved) return NULL;
    memcpy(moved, at,
           live[find_live(at)].size); /* the block's size, which may exceed its request */
    __wrap_free(at);
    return moved;
}

void *__wrap_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return NULL;
    size_t total = count * size;
    if (total < LARGE) return __real_calloc(count, size);
    void *at = __wrap_malloc(total);
    if (at) memset(at, 0, total);
    return at;
}
