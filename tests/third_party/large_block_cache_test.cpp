// The cache of large blocks that libjxl's Windows DLL is linked with: freed large blocks come back
// for requests they fit, and what comes back holds what the request promises. Its logic is plain
// C, so it runs here in every native tree, under the sanitizers too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

extern "C" {
void *__wrap_malloc(size_t size);
void __wrap_free(void *block);
void *__wrap_realloc(void *block, size_t size);
void *__wrap_calloc(size_t count, size_t size);
}

namespace {

constexpr size_t MiB = size_t{1} << 20;

TEST(LargeBlockCache, AFreedLargeBlockComesBackForARequestItFitsWithoutWastingHalf) {
    void *a = __wrap_malloc(MiB);
    __wrap_free(a);
    EXPECT_NE(__wrap_malloc(MiB / 3), a); // would waste more than half: a new block
    void *b = __wrap_malloc(MiB - 4096);
    EXPECT_EQ(b, a);
    void *c = __wrap_malloc(MiB);
    EXPECT_NE(c, a); // a is in use again
    __wrap_free(b);
    __wrap_free(c);
}

TEST(LargeBlockCache, SmallBlocksAreTheHeapsOwn) {
    void *a = __wrap_malloc(1000);
    std::memset(a, 1, 1000);
    __wrap_free(a);
    void *b = __wrap_realloc(nullptr, 10);
    void *c = __wrap_realloc(b, 20000);
    __wrap_free(c);
}

TEST(LargeBlockCache, CallocZeroesAReusedBlock) {
    auto *a = static_cast<uint8_t *>(__wrap_malloc(3 * MiB));
    std::memset(a, 0xAB, 3 * MiB);
    __wrap_free(a);
    auto *b = static_cast<uint8_t *>(__wrap_calloc(3, MiB));
    ASSERT_EQ(b, a);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3 * MiB), std::vector<uint8_t>(3 * MiB, 0));
    __wrap_free(b);
}

TEST(LargeBlockCache, ReallocKeepsTheBytesAndShrinksInPlace) {
    auto *a = static_cast<uint8_t *>(__wrap_malloc(300 << 10));
    for (size_t i = 0; i < (300 << 10); i++)
        a[i] = static_cast<uint8_t>(i * 7);
    auto *b = static_cast<uint8_t *>(__wrap_realloc(a, 2 * MiB));
    ASSERT_NE(b, nullptr);
    for (size_t i = 0; i < (300 << 10); i++)
        ASSERT_EQ(b[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(__wrap_realloc(b, MiB), b);
    EXPECT_EQ(__wrap_realloc(b, 0), nullptr); // freed
}

// Last: it fills the cache.
TEST(LargeBlockCache, AtMost64MiBAreKept) {
    std::vector<void *> blocks;
    for (int i = 0; i < 8; i++)
        blocks.push_back(__wrap_malloc(16 * MiB));
    std::set<void *> freed(blocks.begin(), blocks.end());
    for (void *block : blocks)
        __wrap_free(block);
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

} // namespace
