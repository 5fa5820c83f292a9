#include "StringBlocks.h"

#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ArrayAllocCounter.h"

namespace {

struct Held {
    char* block;
    size_t bytes;
    unsigned char fill;
};

// Every slab starts at its own 64 KiB boundary; a block never crosses one.
uintptr_t SlabStart(const char* p) {
    return reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(0xffff);
}

class StringBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        StringBlocks::ReleaseEmptySlabs();
        slabs_ = StringBlocks::SlabCount();
        live_ = StringBlocks::LiveBlocks();
    }
    void TearDown() override {
        for (Held& h : held_) {
            StringBlocks::Release(h.block, h.bytes);
        }
        StringBlocks::ReleaseEmptySlabs();
        EXPECT_EQ(StringBlocks::LiveBlocks(), live_);
        EXPECT_EQ(StringBlocks::SlabCount(), slabs_) << "an emptied slab was kept";
    }
    char* take(size_t bytes, unsigned char fill = 0xa5) {
        char* p = StringBlocks::Take(bytes);
        memset(p, fill, bytes);
        held_.push_back(Held{p, bytes, fill});
        return p;
    }
    void release(size_t index) {
        StringBlocks::Release(held_[index].block, held_[index].bytes);
        held_.erase(held_.begin() + static_cast<long>(index));
    }
    // Each held block still holds its own fill, and no two overlap.
    void expectIntact() const {
        std::map<uintptr_t, size_t> spans;
        for (const Held& h : held_) {
            for (size_t i = 0; i < h.bytes; i++) {
                ASSERT_EQ(static_cast<unsigned char>(h.block[i]), h.fill) << "block overwritten";
            }
            spans[reinterpret_cast<uintptr_t>(h.block)] = h.bytes;
        }
        uintptr_t end = 0;
        for (const auto& s : spans) {
            ASSERT_GE(s.first, end) << "blocks overlap";
            end = s.first + s.second;
        }
    }

    std::vector<Held> held_;
    size_t slabs_ = 0;
    size_t live_ = 0;
};

TEST_F(StringBlocksTest, ShortBlocksComeFromSlabsLongOnesFromTheArrayOperators) {
    struct Case {
        size_t bytes;
        bool pooled;
    };
    const Case cases[] = {{1, true},  {6, true},  {8, true},   {9, true},   {24, true},
                          {63, true}, {64, true}, {65, false}, {300, false}};
    for (const Case& c : cases) {
        size_t pooledBefore = StringBlocks::LiveBlocks();
        size_t allBefore = LiveStringBlocks();
        char* p = take(c.bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u) << c.bytes;
        EXPECT_EQ(StringBlocks::LiveBlocks() - pooledBefore, c.pooled ? 1u : 0u) << c.bytes;
        EXPECT_EQ(LiveStringBlocks() - allBefore, 1u) << c.bytes;
        if (c.pooled) {
            EXPECT_EQ(SlabStart(p), SlabStart(p + c.bytes - 1)) << c.bytes;
        }
    }
    expectIntact();
}

TEST_F(StringBlocksTest, BlockSizesStepByFourBytes) {
#ifdef COFRIN_STRINGBLOCKS_ASAN
    GTEST_SKIP() << "under the sanitizer every block carries a red zone";
#endif
    // Consecutive fresh blocks of one class lie one block size apart, or
    // the next starts a line when the class keeps to lines and it would
    // have crossed one.
    struct Case {
        size_t bytes;
        size_t step;
        bool keepsToLines;
    };
    const Case cases[] = {{5, 8, true},    {8, 8, true},   {9, 12, true},   {21, 24, false},
                          {24, 24, false}, {25, 28, true}, {33, 36, false}, {52, 52, false},
                          {53, 56, true},  {61, 64, true}};
    for (const Case& c : cases) {
        StringBlocks::ReleaseEmptySlabs();
        char* a = take(c.bytes);
        for (int n = 0; n < 64; n++) {
            char* b = take(c.bytes);
            if (SlabStart(a) != SlabStart(b)) {
                break;
            }
            uintptr_t next = reinterpret_cast<uintptr_t>(a) + c.step;
            if (c.keepsToLines && next / 64 != (next + c.step - 1) / 64) {
                next = (next + 63) & ~static_cast<uintptr_t>(63);
            }
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b), next) << c.bytes << ", block " << n;
            a = b;
        }
    }
}

// The blocks a vault's entries mostly take (28 and 32 bytes) are read on
// one cache line each.
TEST_F(StringBlocksTest, BlocksOfTheClassesThatKeepToLinesNeverCrossOne) {
#ifdef COFRIN_STRINGBLOCKS_ASAN
    GTEST_SKIP() << "under the sanitizer every block carries a red zone";
#endif
    for (size_t bytes : {size_t{12}, size_t{20}, size_t{28}, size_t{32}, size_t{60}}) {
        for (int n = 0; n < 5000; n++) {
            char* p = take(bytes);
            uintptr_t first = reinterpret_cast<uintptr_t>(p);
            ASSERT_EQ(first / 64, (first + bytes - 1) / 64) << bytes << "-byte block " << n;
        }
    }
    expectIntact();
}

// A slab is filled to its end: the last block may end at the slab's last
// byte but never cross it, and the take after it comes from a new slab, in
// a class whose blocks lie back to back and in ones that keep to lines.
TEST_F(StringBlocksTest, ASlabIsFilledToItsEndAndNoBlockCrossesIt) {
    const size_t kSlab = 64 * 1024;
    for (size_t bytes : {size_t{24}, size_t{36}, size_t{52}, size_t{60}, size_t{64}}) {
        char* first = take(bytes);
        char* last = first;
        char* next = first;
        while (SlabStart(next) == SlabStart(first)) {
            last = next;
            next = take(bytes);
        }
        uintptr_t lastEnd = reinterpret_cast<uintptr_t>(last) + bytes - SlabStart(first);
        EXPECT_LE(lastEnd, kSlab) << bytes;
        // Room for one more block is never left (each of these sizes is
        // its class's size; the sanitizer's classes add a red zone).
#ifdef COFRIN_STRINGBLOCKS_ASAN
        const size_t step = ((bytes + 7) & ~size_t{7}) + 8;
#else
        const size_t step = bytes;
#endif
        EXPECT_LT(kSlab - lastEnd, step) << bytes;
        expectIntact();
    }
}

TEST_F(StringBlocksTest, AReleasedBlockIsTheNextOneTaken) {
    take(20);
    char* middle = take(20);
    take(20);
    release(1);
    EXPECT_EQ(take(18), middle) << "same class (20 bytes), served from the free list";
    expectIntact();
}

TEST_F(StringBlocksTest, SlabsAreMappedAsNeededAndUnmappedWhenEmpty) {
    // 60-byte blocks: about a thousand per slab. Take until three slabs hold them.
    while (StringBlocks::SlabCount() < slabs_ + 3) {
        take(60, static_cast<unsigned char>(held_.size()));
    }
    expectIntact();
    size_t perSlab = held_.size() / 2;

    // Freeing one block of a full slab makes it the one served next, so no
    // slab is mapped for the take that follows.
    char* first = held_[0].block;
    release(0);
    size_t slabs = StringBlocks::SlabCount();
    EXPECT_EQ(take(60), first);
    EXPECT_EQ(StringBlocks::SlabCount(), slabs);

    // Emptying every slab keeps at most one, until ReleaseEmptySlabs.
    while (!held_.empty()) {
        release(held_.size() - 1);
    }
    EXPECT_LE(StringBlocks::SlabCount(), slabs_ + 1);
    EXPECT_GT(perSlab, 500u);
}

TEST_F(StringBlocksTest, RandomTakesAndReleasesNeverOverlapOrLoseBytes) {
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; step++) {
        if (held_.empty() || rng() % 3 != 0) {
            take(1 + rng() % 90, static_cast<unsigned char>(rng()));
        } else {
            release(rng() % held_.size());
        }
        if (step % 997 == 0) {
            expectIntact();
        }
    }
    expectIntact();
}

}  // namespace
