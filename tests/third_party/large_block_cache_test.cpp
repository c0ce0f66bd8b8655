// The cache of large blocks that libjxl's Windows DLL is linked with: freed large blocks come back
// for requests they fit, what comes back holds what the request promises, and every block reaches
// the heap or the cache exactly once. The heap under it is the test's own, which notes each block
// it hands out and takes back; every case starts and ends with an empty cache and no block out.
#include "large_block_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr size_t MiB = size_t{1} << 20;

// The heap: the blocks it has handed out and not yet taken back, and the calls it has seen.
struct Heap {
    std::set<void *> out;
    size_t allocations = 0, frees = 0;
};
Heap heap;

void *noted(void *block) {
    if (block) {
        heap.out.insert(block);
        heap.allocations++;
    }
    return block;
}

} // namespace

extern "C" {
void *__real_malloc(size_t size) {
    return noted(std::malloc(size));
}
void *__real_calloc(size_t count, size_t size) {
    return noted(std::calloc(count, size));
}
void *__real_realloc(void *block, size_t size) {
    void *moved = std::realloc(block, size);
    if (moved) {
        heap.out.erase(block);
        heap.out.insert(moved);
    }
    return moved;
}
void __real_free(void *block) {
    if (!block) return;
    EXPECT_EQ(heap.out.erase(block), 1u) << "a block the heap never handed out";
    heap.frees++;
    std::free(block);
}
}

namespace {

class LargeBlockCache : public testing::Test {
  protected:
    void SetUp() override { heap = Heap{}; }
    // What a case leaves out was leaked, by the cache or by the case.
    void TearDown() override {
        large_block_cache_release();
        EXPECT_EQ(heap.out.size(), 0u);
    }
};

std::vector<uint8_t> bytes_at(const void *block, size_t n) {
    auto *p = static_cast<const uint8_t *>(block);
    return {p, p + n};
}

void fill(void *block, size_t n, uint8_t seed) {
    auto *p = static_cast<uint8_t *>(block);
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<uint8_t>(i * 7 + seed);
}

TEST_F(LargeBlockCache, AFreedLargeBlockComesBackForARequestItFitsWithoutWastingHalf) {
    void *a = __wrap_malloc(MiB);
    __wrap_free(a);
    EXPECT_EQ(heap.frees, 0u); // kept
    void *small = __wrap_malloc(MiB / 3);
    EXPECT_NE(small, a); // would waste more than half: a new block
    void *b = __wrap_malloc(MiB - 4096);
    EXPECT_EQ(b, a);
    void *c = __wrap_malloc(MiB);
    EXPECT_NE(c, a); // a is in use again
    for (void *block : {small, b, c})
        __wrap_free(block);
}

TEST_F(LargeBlockCache, SmallBlocksAreTheHeapsOwn) {
    void *a = __wrap_malloc(LARGE - 1);
    std::memset(a, 1, LARGE - 1);
    EXPECT_EQ(heap.out.count(a), 1u);
    __wrap_free(a);
    EXPECT_EQ(heap.frees, 1u); // not kept
    void *b = __wrap_realloc(nullptr, 10);
    std::memset(b, 2, 10);
    void *c = __wrap_realloc(b, 20000);
    EXPECT_EQ(bytes_at(c, 10), std::vector<uint8_t>(10, 2));
    void *d = __wrap_calloc(10, 100);
    EXPECT_EQ(bytes_at(d, 1000), std::vector<uint8_t>(1000, 0));
    __wrap_free(c);
    __wrap_free(d);
    EXPECT_EQ(heap.frees, 3u);
}

TEST_F(LargeBlockCache, CallocZeroesAReusedBlock) {
    void *a = __wrap_malloc(3 * MiB);
    std::memset(a, 0xAB, 3 * MiB);
    __wrap_free(a);
    void *b = __wrap_calloc(3, MiB);
    ASSERT_EQ(b, a);
    EXPECT_EQ(bytes_at(b, 3 * MiB), std::vector<uint8_t>(3 * MiB, 0));
    __wrap_free(b);
}

TEST_F(LargeBlockCache, ReallocKeepsTheBytesAndShrinksInPlace) {
    void *a = __wrap_malloc(300 << 10);
    fill(a, 300 << 10, 1);
    std::vector<uint8_t> before = bytes_at(a, 300 << 10);
    void *b = __wrap_realloc(a, 2 * MiB);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bytes_at(b, 300 << 10), before);
    EXPECT_EQ(__wrap_realloc(b, MiB), b);
    EXPECT_EQ(__wrap_realloc(b, 0), nullptr); // freed
}

TEST_F(LargeBlockCache, AReusedLargerBlockGrowsInPlaceUpToItsOwnSize) {
    void *a = __wrap_malloc(2 * MiB);
    __wrap_free(a);
    void *b = __wrap_malloc(MiB + MiB / 2); // the cached 2 MiB block
    ASSERT_EQ(b, a);
    fill(b, MiB + MiB / 2, 3);
    std::vector<uint8_t> before = bytes_at(b, MiB + MiB / 2);
    EXPECT_EQ(__wrap_realloc(b, 2 * MiB), b); // still within the block
    void *c = __wrap_realloc(b, 3 * MiB);     // beyond it: moved, bytes kept
    ASSERT_NE(c, b);
    EXPECT_EQ(bytes_at(c, MiB + MiB / 2), before);
    __wrap_free(c);
}

TEST_F(LargeBlockCache, AtMost64MiBAreKept) {
    std::vector<void *> blocks;
    for (int i = 0; i < 8; i++)
        blocks.push_back(__wrap_malloc(16 * MiB));
    std::set<void *> freed(blocks.begin(), blocks.end());
    for (void *block : blocks)
        __wrap_free(block);
    EXPECT_EQ(heap.frees, 4u); // the oldest four made room
    int reused = 0;
    blocks.clear();
    for (int i = 0; i < 8; i++) {
        blocks.push_back(__wrap_malloc(16 * MiB));
        reused += freed.count(blocks.back()) ? 1 : 0;
    }
    EXPECT_EQ(reused, 4);
    for (void *block : blocks)
        __wrap_free(block);
}

TEST_F(LargeBlockCache, ABlockLargerThanTheCacheGoesToTheHeapAndLeavesTheCachedOnes) {
    void *kept = __wrap_malloc(MiB);
    __wrap_free(kept);
    void *huge = __wrap_malloc(CACHE_BYTES + MiB);
    ASSERT_NE(huge, nullptr);
    __wrap_free(huge);
    EXPECT_EQ(heap.frees, 1u);
    EXPECT_EQ(heap.out.count(huge), 0u);
    void *again = __wrap_malloc(MiB);
    EXPECT_EQ(again, kept);
    __wrap_free(again);
}

TEST_F(LargeBlockCache, BlocksBeyondAFullLiveTableAreTheHeapsOwn) {
    std::vector<void *> known;
    for (int i = 0; i < LIVE_SLOTS - 1; i++)
        known.push_back(__wrap_malloc(LARGE));
    void *cached = __wrap_malloc(LARGE);
    __wrap_free(cached);
    known.push_back(__wrap_malloc(2 * LARGE)); // too large for the cached one: the table is full
    // The cached block would fit, but a block handed out now could not be noted as out.
    void *unknown = __wrap_malloc(LARGE);
    EXPECT_NE(unknown, cached);
    EXPECT_EQ(heap.out.count(unknown), 1u);
    __wrap_free(unknown);
    EXPECT_EQ(heap.frees, 1u); // straight back, not cached
    for (void *block : known)
        __wrap_free(block);
    // The cache keeps the last CACHE_SLOTS of them; the rest and the cached one go back.
    EXPECT_EQ(heap.frees, 1u + LIVE_SLOTS + 1 - CACHE_SLOTS);
}

} // namespace
