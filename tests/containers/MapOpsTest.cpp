// replace, remove and iteration with erase, seen through contents and slots.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ArrayAllocCounter.h"
#include "MapView.h"
#include "VaultMap.h"

using mapview::IterationOrder;
using mapview::KeyOf;
using mapview::KeySource;
using mapview::SlotHashes;
using mapview::SlotOf;
using mapview::SlotOrder;
using mapview::TableIsSound;

namespace {

// Builds the payload passed to replace; the key is not part of it and goes in as a separate
// argument.
ArrayInfo Info(const char* value, time_t stamp) {
    ArrayInfo info;
    info.value = AString(value);
    info.stamp = stamp;
    return info;
}

// A map of 20 entries, key k<n> holding value v<n> stamped n + 1.
class FilledMap : public ::testing::Test {
protected:
    void SetUp() override {
        KeySource source;
        for (int n = 0; n < 20; n++) {
            std::string key = source.next();
            std::string value = "v" + std::to_string(n);
            // Stamps run from 1 to 20, so none is 0, the stamp of a freshly added entry, and
            // exactly half are odd.
            ASSERT_TRUE(map_.replace(key.c_str(), Info(value.c_str(), n + 1)));
            keys_.push_back(key);
        }
        // The tests below count on this size: 20 entries have outgrown the first 16 slots and fit
        // in 32. A fatal failure here keeps the test body from running.
        ASSERT_EQ(map_.table().capacity(), 32u);
    }
    VaultMap map_;
    // In insertion order, so keys_[n] is the key stamped n + 1; slot order is a different order
    // and comes from SlotOrder.
    std::vector<std::string> keys_;
};

TEST_F(FilledMap, ReplaceOfAnExistingKeyKeepsItsSlot) {
    std::vector<std::string> order = SlotOrder(map_);
    for (const std::string& key : keys_) {
        int slot = SlotOf(map_, key);
        ASSERT_TRUE(map_.replace(key.c_str(), Info("changed", 99)));
        EXPECT_EQ(SlotOf(map_, key), slot) << key;
        VaultMap::Result r = map_.find(key.c_str());
        ASSERT_TRUE(r.found());
        EXPECT_STREQ(r->value().chars(), "changed");
        EXPECT_EQ(r->stamp, 99);
    }
    EXPECT_EQ(map_.elements(), 20u);
    EXPECT_EQ(map_.table().capacity(), 32u);
    // A replace done as a remove and a new add would leave removed-slot markers behind, even if
    // the contents came out right.
    EXPECT_EQ(map_.table().deleted(), 0u);
    EXPECT_EQ(SlotOrder(map_), order);
}

// An entry keeps its key and value in one block: a new value takes a new
// block and gives the old one back.
TEST_F(FilledMap, ReplaceWithAnEmptyValueReleasesItsStorage) {
    const char* key = keys_[3].c_str();
    size_t blocks = LiveStringBlocks();
    ASSERT_TRUE(map_.replace(key, Info("", 5)));
    // The count stays equal because the key still needs a block when the value is empty: one is
    // taken, one is given back. A leaked old block would show as one more.
    EXPECT_EQ(LiveStringBlocks(), blocks) << "the old block is released";
    VaultMap::Result r = map_.find(key);
    ASSERT_TRUE(r.found());
    EXPECT_TRUE(r->value().empty());
    EXPECT_EQ(r->value().length(), 0u);
    EXPECT_STREQ(r->value().chars(), "");
    EXPECT_EQ(r->stamp, 5);
}

TEST_F(FilledMap, RemoveOfAnAbsentKeyChangesNothing) {
    // One real removal first, so the look-ups below run against a table that already holds a
    // marker.
    ASSERT_TRUE(map_.remove(keys_[0].c_str()));
    std::vector<uint32_t> hashes = SlotHashes(map_);
    size_t blocks = LiveStringBlocks();

    // "K1" differs from the stored keys' style only by case, and the last key is the one just
    // removed, so its old slot must not match again.
    for (const char* absent : {"nope", "", "K1", keys_[0].c_str()}) {
        EXPECT_FALSE(map_.remove(absent)) << absent;
    }
    EXPECT_EQ(SlotHashes(map_), hashes);
    EXPECT_EQ(map_.elements(), 19u);
    EXPECT_EQ(map_.table().deleted(), 1u);
    EXPECT_EQ(LiveStringBlocks(), blocks);
}

TEST_F(FilledMap, RemoveOfAFoundResultLeavesAMarker) {
    VaultMap::Result r = map_.find(keys_[7].c_str());
    ASSERT_TRUE(r.found());
    // Taken before the removal, since afterwards the key can no longer be looked up to learn its
    // slot.
    int slot = SlotOf(map_, keys_[7]);
    size_t blocks = LiveStringBlocks();
    map_.remove(r);
    // A slot hash of 1 is the removed state, as opposed to 0 for a free slot.
    EXPECT_EQ(map_.table().slotHash(slot), 1u);
    EXPECT_EQ(LiveStringBlocks(), blocks - 1) << "the key and value's block is released";
    EXPECT_FALSE(map_.find(keys_[7].c_str()).found());
    EXPECT_EQ(map_.elements(), 19u);
    EXPECT_TRUE(TableIsSound(map_));
}

TEST_F(FilledMap, IterationVisitsLiveSlotsInIndexOrder) {
    ASSERT_TRUE(map_.remove(keys_[2].c_str()));
    ASSERT_TRUE(map_.remove(keys_[11].c_str()));
    EXPECT_EQ(IterationOrder(map_), SlotOrder(map_));
    EXPECT_EQ(IterationOrder(map_).size(), 18u);
}

TEST_F(FilledMap, EraseDuringIterationVisitsEveryEntryOnce) {
    std::vector<std::string> order = SlotOrder(map_);
    std::vector<std::string> visited, kept;
    for (VaultMap::iterator it = map_.iter(); !it.empty(); it.next()) {
        // The key is read before a possible erase, which releases the block that holds it.
        visited.push_back(KeyOf(*it));
        // Odd stamps 1, 3, ... 19 go, which is 10 of the 20 entries.
        if (it->stamp % 2 == 1) {
            it.erase();
        } else {
            kept.push_back(KeyOf(*it));
        }
    }
    EXPECT_EQ(visited, order);
    EXPECT_EQ(map_.elements(), 10u);
    EXPECT_EQ(map_.table().deleted(), 10u);
    // Erasing only marks slots. A resize in mid-walk would move entries, and the iterator could
    // then skip some or show them twice.
    EXPECT_EQ(map_.table().capacity(), 32u);
    EXPECT_EQ(IterationOrder(map_), kept);
    for (VaultMap::iterator it = map_.iter(); !it.empty(); it.next()) {
        EXPECT_EQ(it->stamp % 2, 0) << KeyOf(*it);
    }
    EXPECT_TRUE(TableIsSound(map_));
}

TEST_F(FilledMap, EraseOfEveryEntryEmptiesTheMap) {
    size_t blocksBefore = LiveStringBlocks();
    int erased = 0;
    for (VaultMap::iterator it = map_.iter(); !it.empty(); it.next()) {
        it.erase();
        erased++;
    }
    EXPECT_EQ(erased, 20);
    EXPECT_EQ(map_.elements(), 0u);
    // The table now holds markers but no live entry, so a new iterator has to pass over all of
    // them and start out empty.
    EXPECT_TRUE(map_.iter().empty());
    EXPECT_EQ(LiveStringBlocks(), blocksBefore - 20);
}

TEST(Replace, OfANewKeyAddsItAndMayGrowTheTable) {
    VaultMap map;
    KeySource source;
    // 13 entries are the most that still leave the table at 16 slots here; the next new key
    // doubles it.
    for (int n = 0; n < 13; n++) {
        ASSERT_TRUE(map.replace(source.next().c_str(), Info("x", n)));
    }
    ASSERT_EQ(map.table().capacity(), 16u);
    ASSERT_TRUE(map.replace("late", Info("grown", 42)));
    EXPECT_EQ(map.table().capacity(), 32u);
    EXPECT_EQ(map.elements(), 14u);
    // Looked up afresh after the growth, to show that the key which caused the resize landed in
    // the new table with its value and stamp.
    VaultMap::Result r = map.find("late");
    ASSERT_TRUE(r.found());
    EXPECT_STREQ(r->value().chars(), "grown");
    EXPECT_EQ(r->stamp, 42);
    EXPECT_TRUE(TableIsSound(map));
}

TEST(Add, GivesAnEmptyValueAndStampZero) {
    VaultMap map;
    VaultMap::Insert i = map.findForAdd("fresh");
    ASSERT_FALSE(i.found());
    ASSERT_TRUE(map.add(i, "fresh"));
    // add updates the Insert it is given, so the same object now refers to the new entry and can
    // be read through.
    ASSERT_TRUE(i.found());
    EXPECT_STREQ(i->key().chars(), "fresh");
    EXPECT_TRUE(i->value().empty());
    EXPECT_EQ(i->stamp, 0);
    VaultMap::Insert again = map.findForAdd("fresh");
    EXPECT_TRUE(again.found());
    // Equal addresses show that the second look-up reached the very same entry, not a copy or a
    // second one.
    EXPECT_EQ(&*again, &*i);
}

TEST(Destruction, ReleasesEveryString) {
    size_t blocks = LiveStringBlocks();
    {
        VaultMap map;
        KeySource source;
        for (int n = 0; n < 100; n++) {
            ASSERT_TRUE(map.replace(source.next().c_str(), Info("value", n)));
        }
        ASSERT_TRUE(map.remove("k5"));
        // 100 added less one removed, at one block each. The table grew several times on the way,
        // so this also shows that moving entries neither leaks nor duplicates blocks.
        ASSERT_EQ(LiveStringBlocks(), blocks + 99);
    }
    EXPECT_EQ(LiveStringBlocks(), blocks);
}

}  // namespace
