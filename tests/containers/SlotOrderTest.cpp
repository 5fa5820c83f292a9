// Which slot an entry takes decides the record order of the vault file. The
// empty key (hash 2) and "abc" (hash 0x96E4D0D2) share home slot 2 of a
// 16-slot table, so the second of them to arrive lands in slot 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MapView.h"
#include "VaultMap.h"

using mapview::AddKey;
using mapview::IterationOrder;
using mapview::KeySource;
using mapview::SlotOf;
using mapview::SlotOrder;
using mapview::TableIsSound;

namespace {

typedef std::vector<std::string> Keys;

TEST(SharedHomeSlot, EmptyKeyAndAbcBothStartAtSlotTwo) {
    VaultMap map;
    EXPECT_EQ(mapview::HomeSlot(map, ""), 2u);
    EXPECT_EQ(mapview::HomeSlot(map, "abc"), 2u);
}

struct OrderCase {
    const char* first;
    const char* second;
};

class InsertionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InsertionOrder, FirstTakesSlotTwoSecondSlotThree) {
    const OrderCase& c = GetParam();
    VaultMap map;
    ASSERT_TRUE(AddKey(map, c.first));
    ASSERT_TRUE(AddKey(map, c.second));

    EXPECT_EQ(SlotOf(map, c.first), 2);
    EXPECT_EQ(SlotOf(map, c.second), 3);
    EXPECT_EQ(IterationOrder(map), (Keys{c.first, c.second}));
    EXPECT_TRUE(map.find(c.first).found());
    EXPECT_TRUE(map.find(c.second).found());
    EXPECT_TRUE(TableIsSound(map));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, InsertionOrder,
                         ::testing::Values(OrderCase{"", "abc"}, OrderCase{"abc", ""}));

// The empty key in slot 2 and "abc" behind it in slot 3, with the table filled
// to 13 entries: one more addition at a free slot would grow it.
class TombstoneAtSlotTwo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AddKey(map_, ""));
        ASSERT_TRUE(AddKey(map_, "abc"));
        KeySource keys;
        while (map_.elements() < 13) {
            ASSERT_TRUE(AddKey(map_, keys.next()));
        }
        ASSERT_EQ(map_.table().capacity(), 16u);
        ASSERT_EQ(SlotOf(map_, ""), 2);
        ASSERT_EQ(SlotOf(map_, "abc"), 3);
        ASSERT_TRUE(map_.remove(""));
    }
    VaultMap map_;
};

TEST_F(TombstoneAtSlotTwo, RemovalMarksTheSlotAndKeepsAbcReachable) {
    EXPECT_EQ(map_.table().slotHash(2), 1u);
    EXPECT_EQ(map_.table().slotPayload(2), nullptr);
    EXPECT_EQ(map_.table().deleted(), 1u);
    EXPECT_EQ(map_.elements(), 12u);
    EXPECT_FALSE(map_.find("").found());
    // The walk of "abc" starts at slot 2 and must pass over the marker.
    VaultMap::Result r = map_.find("abc");
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r->key().length(), 3u);
    EXPECT_EQ(SlotOf(map_, "abc"), 3);
    EXPECT_TRUE(TableIsSound(map_));
}

TEST_F(TombstoneAtSlotTwo, ReAddingReusesTheSlotWithoutADensityCheck) {
    std::vector<std::string> others = SlotOrder(map_);
    std::vector<int> slotsBefore;
    for (const std::string& key : others) {
        slotsBefore.push_back(SlotOf(map_, key));
    }
    // Used is 13 > 12: a density check here would grow the table.
    ASSERT_TRUE(AddKey(map_, ""));
    EXPECT_EQ(map_.table().capacity(), 16u);
    EXPECT_EQ(SlotOf(map_, ""), 2);
    EXPECT_EQ(map_.table().deleted(), 0u);
    EXPECT_EQ(map_.elements(), 13u);
    for (size_t n = 0; n < others.size(); n++) {
        EXPECT_EQ(SlotOf(map_, others[n]), slotsBefore[n]) << others[n];
    }
    EXPECT_EQ(IterationOrder(map_), SlotOrder(map_));
    EXPECT_TRUE(TableIsSound(map_));
}

// A new key whose walk passes a removed slot takes the first such slot, even
// when a free slot lies further on.
TEST(RemovedSlotReuse, TakesTheFirstRemovedSlotOnTheWalk) {
    VaultMap map;
    ASSERT_TRUE(AddKey(map, ""));     // slot 2
    ASSERT_TRUE(AddKey(map, "abc"));  // slot 3
    ASSERT_TRUE(map.remove(""));
    ASSERT_TRUE(map.remove("abc"));
    ASSERT_TRUE(AddKey(map, "abc"));
    EXPECT_EQ(SlotOf(map, "abc"), 2);
    ASSERT_TRUE(AddKey(map, ""));
    EXPECT_EQ(SlotOf(map, ""), 3);
    EXPECT_EQ(map.table().deleted(), 0u);
    EXPECT_EQ(IterationOrder(map), (Keys{"abc", ""}));
}

}  // namespace
