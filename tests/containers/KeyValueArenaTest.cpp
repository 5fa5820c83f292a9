// A map's own arena of key-value blocks: a walk shows exactly the blocks
// that are live, whatever their size and however often slabs fill, empty
// and go back; a block keeps its arena across new values and flags; and the
// arena gives back all it held.
#include "KeyValueArena.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KeyValueBlock.h"

namespace {

std::set<std::string> Walked(const KeyValueArena& arena) {
    std::set<std::string> keys;
    arena.forEachBlock([&](const char* block) {
        BlockString k = KeyValueBlock::KeyIn(block);
        EXPECT_TRUE(keys.insert(std::string(k.chars(), k.length())).second) << "shown twice";
    });
    return keys;
}

TEST(KeyValueArenaTest, AWalkShowsExactlyTheLiveBlocksOfEverySize) {
    std::mt19937 rng(7);
    KeyValueArena arena;
    std::vector<KeyValueBlock*> live;
    std::set<std::string> expected;
    size_t slabBytesBefore = KeyValueArena::AllSlabBytes();
    for (int step = 0; step < 20000; step++) {
        if (live.empty() || rng() % 3 != 0) {
            std::string key = "k" + std::to_string(step);
            // Values from the smallest class through the middle sizes to
            // blocks the slabs do not take.
            size_t length = rng() % 10 == 0 ? rng() % 2000 : rng() % 40;
            std::string value(length, 'v');
            live.push_back(
                new KeyValueBlock(&arena, key.data(), key.size(), value.data(), value.size()));
            expected.insert(key);
        } else {
            size_t n = rng() % live.size();
            BlockString k = live[n]->key();
            expected.erase(std::string(k.chars(), k.length()));
            delete live[n];
            live[n] = live.back();
            live.pop_back();
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(Walked(arena), expected) << "step " << step;
        }
    }
    EXPECT_EQ(Walked(arena), expected);
    EXPECT_EQ(arena.liveBlocks(), expected.size());
    for (KeyValueBlock* b : live) {
        delete b;
    }
    EXPECT_TRUE(Walked(arena).empty());
    EXPECT_EQ(arena.liveBlocks(), 0u);
    // At most one emptied slab stays per size, for the next take.
    EXPECT_LE(arena.bytesHeld(), 77 * kAlignedSlabBytes);
    EXPECT_EQ(KeyValueArena::AllSlabBytes() - slabBytesBefore, arena.bytesHeld())
        << "only slabs are left, no large block";
}

TEST(KeyValueArenaTest, ABlockKeepsItsArenaAcrossNewValuesAndFlags) {
    KeyValueArena arena;
    KeyValueBlock b(&arena, "key", 3, "v", 1);
    EXPECT_EQ(b.arena(), &arena);
    b.setFlags(0x3f);
    EXPECT_EQ(b.flags(), 0x3f);
    b.setFlags(0);
    EXPECT_EQ(b.arena(), &arena) << "the owner's flags must not clear the arena's mark";
    const std::string large(1500, 'L');
    b.setValue(large.data(), large.size());
    EXPECT_EQ(b.arena(), &arena);
    EXPECT_EQ(std::string(b.value().chars(), b.value().length()), large);
    b.setValue("s", 1);
    EXPECT_EQ(b.arena(), &arena);
    EXPECT_EQ(Walked(arena), std::set<std::string>{"key"});

    KeyValueBlock outside("o", 1, "v", 1);
    EXPECT_EQ(outside.arena(), nullptr);
    outside.moveTo(&arena);
    EXPECT_EQ(outside.arena(), &arena);
    EXPECT_EQ(std::string(outside.value().chars(), 1), "v");
    EXPECT_EQ(Walked(arena), (std::set<std::string>{"key", "o"}));
}

}  // namespace
