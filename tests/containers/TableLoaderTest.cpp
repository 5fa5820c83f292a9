// A load through TableLoader leaves every entry in the slot that
// lookupForAdd and add give it, whatever the order of arrival, and a load in
// the table's own slot order (a vault file's record order) does not walk the
// runs that order packs: the walks of a plain load in that order grow with
// the table, so the load is quadratic.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <vector>

#include "AllocPolicy.h"
#include "HashTable.h"
#include "ItemTable.h"
#include "TableLoader.h"

namespace {

// Counts the slots the table's walks read (HashTable.h: walked).
struct WalkedPolicy : ItemPolicy {
    static void walked(uint32_t slots) { slotsWalked += slots; }
    static uint64_t slotsWalked;
};
uint64_t WalkedPolicy::slotsWalked = 0;

typedef HashTable<WalkedPolicy, SystemAllocatorPolicy> Table;
typedef TableLoader<WalkedPolicy, SystemAllocatorPolicy> Loader;

// The system's allocator, but a malloc_ or calloc_ the test's predicate
// refuses gets nothing (realloc_, with which the table grows, is never
// refused).
struct RefusingAllocPolicy : SystemAllocatorPolicy {
    void* malloc_(size_t bytes) { return refuse && refuse(bytes) ? nullptr : ::malloc(bytes); }
    void* calloc_(size_t count, size_t size) {
        return refuse && refuse(count * size) ? nullptr : ::calloc(count, size);
    }
    static bool (*refuse)(size_t bytes);
};
bool (*RefusingAllocPolicy::refuse)(size_t) = nullptr;
typedef HashTable<WalkedPolicy, RefusingAllocPolicy> RefusingTable;

ItemKey KeyNumbered(uint32_t n) {
    uint32_t hash = n * 0x9E3779B1u;
    return ItemKey{n, hash < 2 ? hash + 2 : hash};
}

// Sets key to value, through `Target` (a table or a loader).
template <typename Target>
void Store(Target& target, const ItemKey& key, uint32_t value) {
    auto i = target.lookupForAdd(key);
    if (i.found()) {
        i->check = value;
        return;
    }
    ASSERT_TRUE(target.add(i, Item{key.key, value}));
}

struct Slot {
    uint32_t hash;
    uint32_t key;
    uint32_t value;
    bool operator==(const Slot& o) const {
        return hash == o.hash && (hash < 2 || (key == o.key && value == o.value));
    }
};

template <typename AnyTable>
std::vector<Slot> Layout(const AnyTable& t) {
    std::vector<Slot> slots;
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const Item* item = t.slotPayload(i);
        slots.push_back(Slot{t.slotHash(i), item ? item->key : 0, item ? item->check : 0});
    }
    return slots;
}

// The keys of the live slots, in slot order: what a save writes.
std::vector<uint32_t> SlotOrder(const Table& t) {
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const Item* item = t.slotPayload(i)) {
            keys.push_back(item->key);
        }
    }
    return keys;
}

// 0.6 of a power of two: the counts whose saved order folds the table.
const uint32_t kFolding = 78643;  // 0.6 * 2^17

std::vector<uint32_t> SavedOrderOf(uint32_t count) {
    Table saved;
    EXPECT_TRUE(saved.init());
    for (uint32_t n = 0; n < count; n++) {
        Store(saved, KeyNumbered(n), n);
    }
    return SlotOrder(saved);
}

TEST(TableLoader, ALoadInSavedOrderWalksAFewSlotsAnEntry) {
    std::vector<uint32_t> order = SavedOrderOf(kFolding);
    Table table;
    ASSERT_TRUE(table.init());
    WalkedPolicy::slotsWalked = 0;
    {
        Loader loader(table);
        for (uint32_t key : order) {
            Store(loader, KeyNumbered(key), key);
        }
    }
    // A plain load in this order walks some 690 slots an entry.
    EXPECT_LE(WalkedPolicy::slotsWalked, 16u * kFolding);
    EXPECT_EQ(table.elements(), kFolding);
}

// Without room for its structures the loader walks, and places alike.
TEST(TableLoader, WithoutRoomForItsStructuresALoadWalksToTheSameSlots) {
    std::vector<uint32_t> order = SavedOrderOf(kFolding / 4);
    Table plain;
    ASSERT_TRUE(plain.init());
    for (uint32_t key : order) {
        Store(plain, KeyNumbered(key), key);
    }
    // The set of a loader at 16384 slots and more takes 128 KiB or more;
    // what the table itself mallocs up to its last doubling is smaller.
    RefusingAllocPolicy::refuse = [](size_t bytes) { return bytes >= 128 * 1024; };
    RefusingTable loaded;
    ASSERT_TRUE(loaded.init());
    {
        TableLoader<WalkedPolicy, RefusingAllocPolicy> loader(loaded);
        for (uint32_t key : order) {
            Store(loader, KeyNumbered(key), key);
        }
    }
    RefusingAllocPolicy::refuse = nullptr;
    EXPECT_EQ(loaded.capacity(), plain.capacity());
    EXPECT_TRUE(Layout(loaded) == Layout(plain));
}

// A table whose tags could not be had after its slots were holds neither.
TEST(TableInit, AnInitWithoutRoomForTheTagsLeavesNothingToFreeAgain) {
    const uint32_t kCapacity = 1u << 15;
    RefusingAllocPolicy::refuse = [](size_t bytes) { return bytes == kCapacity; };
    {
        RefusingTable table;
        EXPECT_FALSE(table.init(kCapacity));
        RefusingAllocPolicy::refuse = nullptr;
    }  // destroyed: a slot array freed twice aborts here
    SUCCEED();
}

// One load, the same records through a loader and through the table's own
// calls, from the same starting table.
struct LoadCase {
    const char* name;
    // Fills the starting table (both copies alike).
    void (*start)(Table&);
    // The keys to load, in order; a key may come again.
    std::vector<uint32_t> (*records)();
};

void Empty(Table&) {}

// Entries, then tombstones among them: a load reuses the first tombstone of
// a walk.
void WithTombstones(Table& t) {
    for (uint32_t n = 0; n < 9000; n++) {
        Store(t, KeyNumbered(n), n);
    }
    for (uint32_t n = 0; n < 9000; n += 3) {
        Table::Result r = t.lookup(KeyNumbered(n));
        t.remove(r);
    }
}

// A large table emptied: the load's additions shrink it first.
void LargeAndEmpty(Table& t) {
    for (uint32_t n = 0; n < 40000; n++) {
        Store(t, KeyNumbered(n + 1000000), n);
    }
    for (uint32_t n = 0; n < 40000; n++) {
        Table::Result r = t.lookup(KeyNumbered(n + 1000000));
        t.remove(r);
    }
}

std::vector<uint32_t> Saved() {
    return SavedOrderOf(kFolding);
}

// The saved order with every tenth record again further on, and then the
// first thousand again: found keys mid-load.
std::vector<uint32_t> SavedWithRepeats() {
    std::vector<uint32_t> order = SavedOrderOf(kFolding);
    std::vector<uint32_t> records;
    for (size_t n = 0; n < order.size(); n++) {
        records.push_back(order[n]);
        if (n >= 50 && n % 10 == 0) {
            records.push_back(order[n - 50]);
        }
    }
    records.insert(records.end(), order.begin(), order.begin() + 1000);
    return records;
}

std::vector<uint32_t> Shuffled() {
    std::vector<uint32_t> order = SavedOrderOf(kFolding);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    return order;
}

std::vector<uint32_t> SavedReversed() {
    std::vector<uint32_t> order = SavedOrderOf(kFolding);
    std::reverse(order.begin(), order.end());
    return order;
}

// Two saved files, one after the other: the second folds a table that is
// large already.
std::vector<uint32_t> TwoSavedFiles() {
    std::vector<uint32_t> records = SavedOrderOf(kFolding);
    Table other;
    EXPECT_TRUE(other.init());
    for (uint32_t n = 0; n < kFolding; n++) {
        Store(other, KeyNumbered(n + 500000), n);
    }
    std::vector<uint32_t> more = SlotOrder(other);
    records.insert(records.end(), more.begin(), more.end());
    return records;
}

class LoadLayout : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadLayout, EveryEntryTakesTheSlotTheTablesOwnCallsGiveIt) {
    const LoadCase& c = GetParam();
    Table plain, loaded;
    ASSERT_TRUE(plain.init());
    ASSERT_TRUE(loaded.init());
    c.start(plain);
    c.start(loaded);
    std::vector<uint32_t> records = c.records();
    uint32_t value = 0;
    {
        Loader loader(loaded);
        for (uint32_t key : records) {
            Store(plain, KeyNumbered(key), value);
            Store(loader, KeyNumbered(key), value);
            value++;
        }
    }
    EXPECT_EQ(loaded.capacity(), plain.capacity());
    EXPECT_EQ(loaded.elements(), plain.elements());
    EXPECT_EQ(loaded.deleted(), plain.deleted());
    EXPECT_TRUE(Layout(loaded) == Layout(plain));
    for (uint32_t i = 0; i < loaded.capacity(); i++) {
        ASSERT_EQ(loaded.slotTag(i), Table::tagOf(loaded.slotHash(i))) << "slot " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, LoadLayout,
    ::testing::Values(LoadCase{"SavedOrder", Empty, Saved},
                      LoadCase{"SavedOrderWithRepeats", Empty, SavedWithRepeats},
                      LoadCase{"Shuffled", Empty, Shuffled},
                      LoadCase{"SavedOrderReversed", Empty, SavedReversed},
                      LoadCase{"TwoSavedFiles", Empty, TwoSavedFiles},
                      LoadCase{"SavedOrderOverTombstones", WithTombstones, Saved},
                      LoadCase{"SavedOrderIntoAnEmptiedLargeTable", LargeAndEmpty, Saved}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
