// A resize lays the table out exactly as re-adding every live entry, in old
// slot order, at the first free slot of its walk in a new table would, and
// then places the entry whose addition resized it. The table doubles in
// place (moving entries along cycles of slots) and halves into a new table;
// both must give this one layout, whatever the clusters, tombstones and
// walks that wrap from the last slot to the first.
#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <set>
#include <vector>

#include "AllocPolicy.h"
#include "HashTable.h"
#include "ItemTable.h"

namespace {

typedef HashTable<ItemPolicy, SystemAllocatorPolicy> Table;

struct Slot {
    uint32_t hash;  // 0 free, 1 removed
    uint32_t key;
    uint32_t check;
    bool operator==(const Slot& o) const {
        return hash == o.hash && (hash < 2 || (key == o.key && check == o.check));
    }
};

// Every slot's tag is the one its stored hash gives.
::testing::AssertionResult TagsMatchSlots(const Table& t) {
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (t.slotTag(i) != Table::tagOf(t.slotHash(i))) {
            return ::testing::AssertionFailure() << "slot " << i << " holds hash " << t.slotHash(i)
                                                 << " under tag " << int(t.slotTag(i));
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<Slot> Layout(const Table& t) {
    std::vector<Slot> slots;
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const Item* item = t.slotPayload(i);
        slots.push_back(Slot{t.slotHash(i), item ? item->key : 0, item ? item->check : 0});
    }
    return slots;
}

void PlaceAtFirstUnused(std::vector<Slot>* table, const Slot& s) {
    uint32_t mask = static_cast<uint32_t>(table->size()) - 1;
    uint32_t at = s.hash & mask;
    while ((*table)[at].hash >= 2) {
        at = (at + 1) & mask;
    }
    (*table)[at] = s;
}

// The layout after a resize to `capacity` of `before` and the addition of
// `added`.
std::vector<Slot> Reference(const std::vector<Slot>& before, uint32_t capacity, const Slot& added) {
    std::vector<Slot> after(capacity, Slot{0, 0, 0});
    for (const Slot& s : before) {
        if (s.hash >= 2) {
            PlaceAtFirstUnused(&after, s);
        }
    }
    PlaceAtFirstUnused(&after, added);
    return after;
}

struct Shape {
    const char* name;
    uint32_t homes;   // hashes are drawn from this many values ...
    bool nearTheEnd;  // ... at the top of the range (home slots at the table's end)
    int removeOneIn;  // one step in this many removes a key
    int steps;
    int clearAt;  // the table is cleared at this step (-1: never), so later additions halve it
};

class ResizeLayout : public ::testing::TestWithParam<Shape> {};

TEST_P(ResizeLayout, IsWhatReAddingInSlotOrderGives) {
    const Shape& shape = GetParam();
    std::mt19937 rng(7);
    Table t;
    ASSERT_TRUE(t.init());
    std::vector<ItemKey> live;
    uint32_t nextKey = 1;
    int resizes = 0;
    for (int step = 0; step < shape.steps; step++) {
        if (step == shape.clearAt) {
            t.clear();
            live.clear();
            continue;
        }
        if (!live.empty() && static_cast<int>(rng() % shape.removeOneIn) == 0) {
            size_t at = rng() % live.size();
            Table::Result r = t.lookup(live[at]);
            ASSERT_TRUE(r.found());
            t.remove(r);
            live.erase(live.begin() + static_cast<long>(at));
            continue;
        }
        uint32_t draw = rng() % shape.homes;
        uint32_t hash = shape.nearTheEnd ? 0xFFFFFFFFu - draw : 2 + draw * 0x9E3779B9u;
        if (hash < 2) {
            hash += 2;
        }
        ItemKey k{nextKey++, hash};
        Table::Insert i = t.lookupForAdd(k);
        ASSERT_FALSE(i.found());
        std::vector<Slot> before = Layout(t);
        uint32_t capacity = t.capacity();
        Slot added{hash, k.key, ~k.key};
        ASSERT_TRUE(t.add(i, Item{k.key, ~k.key}));
        live.push_back(k);
        if (t.capacity() != capacity) {
            resizes++;
            ASSERT_TRUE(Layout(t) == Reference(before, t.capacity(), added))
                << shape.name << ": resize " << resizes << " from " << capacity << " to "
                << t.capacity() << " slots at step " << step;
            ASSERT_TRUE(TagsMatchSlots(t)) << shape.name << ": resize " << resizes;
        }
    }
    EXPECT_GE(resizes, 3) << shape.name;
    for (const ItemKey& k : live) {
        ASSERT_TRUE(t.lookup(k).found()) << k.key;
    }
    EXPECT_EQ(t.elements(), live.size());
}

const Shape kShapes[] = {
    {"spread", 1u << 30, false, 5, 6000, -1},
    {"few homes, long clusters", 40, false, 4, 3000, -1},
    {"clusters that wrap past the last slot", 24, true, 4, 3000, -1},
    {"tombstones, then a clear and halvings", 1u << 30, false, 3, 8000, 6000},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ResizeLayout, ::testing::ValuesIn(kShapes));

}  // namespace
