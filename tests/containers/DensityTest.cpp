// The density rule: an addition that takes a free slot first looks at the
// used slots (live plus removed). Above three quarters of the capacity the
// table doubles; below a quarter (and above 16 slots) it halves. Removal,
// clearing and reuse of a removed slot never resize.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrayAllocCounter.h"
#include "MapView.h"
#include "VaultMap.h"

using mapview::AddKey;
using mapview::KeySource;
using mapview::TableIsSound;

namespace {

// Builds, through the map's own operations, a table of `capacity` slots with
// `live` live and `removed` removed slots, and remembers the live keys.
class DensityMap {
public:
    ::testing::AssertionResult build(uint32_t capacity, uint32_t live, uint32_t removed) {
        uint32_t used = live + removed;
        if (capacity == 16 || used >= 3 * capacity / 8 + 2) {
            // Plain additions reach this capacity with these many entries.
            if (!addFresh(used)) {
                return ::testing::AssertionFailure() << "could not add " << used << " keys";
            }
        } else {
            // Too few entries to have grown this far: fill the half-size table
            // up to its threshold, remove all but used - 1, and let one more
            // addition grow it; the growth drops the removed slots.
            uint32_t full = 3 * (capacity / 2) / 4 + 1;
            if (used == 0 || !addFresh(full)) {
                return ::testing::AssertionFailure() << "cannot build " << used << " used";
            }
            while (live_.size() > used - 1) {
                map_.remove(live_.back().c_str());
                live_.pop_back();
            }
            if (!addOnFreeSlot()) {
                return ::testing::AssertionFailure() << "growth add failed";
            }
        }
        for (uint32_t n = 0; n < removed; n++) {
            map_.remove(live_.back().c_str());
            live_.pop_back();
        }
        if (map_.table().capacity() != capacity || map_.elements() != live ||
            map_.table().deleted() != removed) {
            return ::testing::AssertionFailure()
                   << "built " << map_.table().capacity() << " slots, " << map_.elements()
                   << " live, " << map_.table().deleted() << " removed";
        }
        return TableIsSound(map_);
    }

    bool addFresh(uint32_t count) {
        for (uint32_t n = 0; n < count; n++) {
            std::string key = keys_.next();
            if (!AddKey(map_, key)) {
                return false;
            }
            live_.push_back(key);
        }
        return true;
    }

    bool addOnFreeSlot() {
        std::string key = keys_.nextOnFreeSlot(map_);
        if (!AddKey(map_, key)) {
            return false;
        }
        live_.push_back(key);
        return true;
    }

    // Every key added and not removed is still found, and nothing else is live.
    ::testing::AssertionResult holdsExactlyTheLiveKeys() const {
        if (map_.elements() != live_.size()) {
            return ::testing::AssertionFailure()
                   << map_.elements() << " elements, expected " << live_.size();
        }
        for (const std::string& key : live_) {
            if (!map_.find(key.c_str()).found()) {
                return ::testing::AssertionFailure() << "lost '" << key << "'";
            }
        }
        return TableIsSound(map_);
    }

    VaultMap map_;
    KeySource keys_;
    std::vector<std::string> live_;
};

struct DensityCase {
    uint32_t capacity;
    uint32_t live;
    uint32_t removed;
    uint32_t capacityAfterAdd;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
    *os << c.capacity << " slots, " << c.live << " live + " << c.removed << " removed -> "
        << c.capacityAfterAdd;
}

const DensityCase kDensityCases[] = {
    // 16 slots hold 13 entries; the 14th key doubles the table. 16 never halves.
    {16, 0, 0, 16},
    {16, 3, 0, 16},
    {16, 12, 0, 16},
    {16, 13, 0, 32},
    {16, 8, 5, 32},
    // 32 slots: the 26th key doubles; used below 8 halves.
    {32, 24, 0, 32},
    {32, 25, 0, 64},
    {32, 20, 5, 64},
    {32, 8, 0, 32},
    {32, 4, 4, 32},
    {32, 7, 0, 16},
    // 64 slots: the 50th key doubles; used below 16 halves.
    {64, 48, 0, 64},
    {64, 49, 0, 128},
    {64, 16, 0, 64},
    {64, 15, 0, 32},
    {64, 10, 5, 32},
    // 128 and 256 slots: the same rule, c/2 + c/4 and c/4.
    {128, 96, 0, 128},
    {128, 97, 0, 256},
    {128, 32, 0, 128},
    {128, 31, 0, 64},
    {256, 192, 0, 256},
    {256, 193, 0, 512},
    {256, 64, 0, 256},
    {256, 63, 0, 128},
};

class DensityRule : public ::testing::TestWithParam<DensityCase> {};

TEST_P(DensityRule, AddAtAFreeSlotResizesByUsedSlots) {
    const DensityCase& c = GetParam();
    DensityMap m;
    ASSERT_TRUE(m.build(c.capacity, c.live, c.removed));
    std::vector<mapview::Slot> before = mapview::SlotsOf(m.map_);
    ASSERT_TRUE(m.addOnFreeSlot());
    EXPECT_EQ(m.map_.table().capacity(), c.capacityAfterAdd);
    if (c.capacityAfterAdd != c.capacity) {
        EXPECT_EQ(m.map_.table().deleted(), 0u) << "a resize drops the removed slots";
        EXPECT_EQ(mapview::Layout(m.map_),
                  mapview::LayoutAfterResize(before, c.capacityAfterAdd, m.live_.back()));
    }
    EXPECT_TRUE(m.holdsExactlyTheLiveKeys());
}

INSTANTIATE_TEST_SUITE_P(Thresholds, DensityRule, ::testing::ValuesIn(kDensityCases));

TEST(DensityRule, RemovedSlotsCountTowardGrowth) {
    DensityMap m;
    ASSERT_TRUE(m.addFresh(13));
    while (!m.live_.empty()) {
        ASSERT_TRUE(m.map_.remove(m.live_.back().c_str()));
        m.live_.pop_back();
    }
    ASSERT_EQ(m.map_.table().capacity(), 16u);
    ASSERT_EQ(m.map_.table().deleted(), 13u);

    // Nothing is live, yet 13 used slots grow the table.
    std::string key = m.keys_.nextWithFreeHome(m.map_);
    ASSERT_TRUE(AddKey(m.map_, key));
    m.live_.push_back(key);
    EXPECT_EQ(m.map_.table().capacity(), 32u);
    EXPECT_EQ(m.map_.elements(), 1u);
    EXPECT_EQ(m.map_.table().deleted(), 0u);

    // Used is now 1 < 8: the next new key halves it again.
    ASSERT_TRUE(m.addOnFreeSlot());
    EXPECT_EQ(m.map_.table().capacity(), 16u);
    EXPECT_TRUE(m.holdsExactlyTheLiveKeys());
}

// Emptying a 64-slot table, by removing each key or by clear(), keeps its
// slots; only clear() also frees the removed slots.
class Emptying : public ::testing::Test {
protected:
    void SetUp() override {
        blocksBefore_ = LiveStringBlocks();
        ASSERT_TRUE(m_.addFresh(40));
        ASSERT_EQ(m_.map_.table().capacity(), 64u);
    }
    size_t blocksBefore_ = 0;
    DensityMap m_;
};

TEST_F(Emptying, RemovingEveryKeyKeepsTheCapacity) {
    for (const std::string& key : m_.live_) {
        ASSERT_TRUE(m_.map_.remove(key.c_str()));
    }
    EXPECT_EQ(m_.map_.table().capacity(), 64u);
    EXPECT_EQ(m_.map_.elements(), 0u);
    EXPECT_EQ(m_.map_.table().deleted(), 40u);
    EXPECT_TRUE(m_.map_.iter().empty());
    EXPECT_EQ(LiveStringBlocks(), blocksBefore_) << "removal releases the key strings";
    EXPECT_TRUE(TableIsSound(m_.map_));
}

TEST_F(Emptying, ClearKeepsTheCapacityAndFreesEverySlot) {
    ASSERT_TRUE(m_.map_.remove(m_.live_.front().c_str()));  // a removed slot, too
    m_.map_.clear();
    EXPECT_EQ(m_.map_.table().capacity(), 64u);
    EXPECT_EQ(m_.map_.elements(), 0u);
    EXPECT_EQ(m_.map_.table().deleted(), 0u);
    for (uint32_t i = 0; i < 64; i++) {
        EXPECT_EQ(m_.map_.table().slotHash(i), 0u) << "slot " << i;
    }
    for (const std::string& key : m_.live_) {
        EXPECT_FALSE(m_.map_.find(key.c_str()).found()) << key;
    }
    EXPECT_TRUE(m_.map_.iter().empty());
    EXPECT_EQ(LiveStringBlocks(), blocksBefore_) << "clear releases the key strings";
}

TEST(DensityRule, ClearedTableShrinksOneHalvingPerAdd) {
    DensityMap m;
    ASSERT_TRUE(m.addFresh(150));
    ASSERT_EQ(m.map_.table().capacity(), 256u);
    m.map_.clear();
    m.live_.clear();
    ASSERT_EQ(m.map_.table().capacity(), 256u);

    std::vector<uint32_t> capacities;
    for (int n = 0; n < 5; n++) {
        ASSERT_TRUE(m.addOnFreeSlot());
        capacities.push_back(m.map_.table().capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{128, 64, 32, 16, 16}));
    EXPECT_TRUE(m.holdsExactlyTheLiveKeys());
}

}  // namespace
