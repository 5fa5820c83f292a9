// A table that grows ahead (building its doubled table beside itself, a
// slice at a time) holds, after every step, exactly the slots of the same
// table doubling at once: the same capacity, counts, and hash and payload
// in every slot, through builds, changes behind the build's cursor (whose
// old slots' bytes it has given back), loads, clears, frames' shares of the
// work, and builds given up for want of memory. Growth ahead starts at the
// smallest capacity here, so that many builds run, in shapes whose keys
// collide and whose runs wrap past the last slot; the bytes the table
// discards are overwritten, so that a read of one shows.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AllocPolicy.h"
#include "HashTable.h"
#include "ItemTable.h"
#include "TableLoader.h"

namespace {

// The table that grows ahead gets no memory while `refuse` is set, and the
// bytes it discards are overwritten, so that a read of one of them shows
// as a wrong hash or payload rather than as the zeros the kernel gives.
struct ChoosyAllocPolicy : SystemAllocatorPolicy {
    void* malloc_(size_t bytes) { return refuse ? nullptr : ::malloc(bytes); }
    void* calloc_(size_t count, size_t size) { return refuse ? nullptr : ::calloc(count, size); }
    size_t discard_(void* block, size_t from, size_t to) {
        memset(static_cast<char*>(block) + from, 0xA5, to - from);
        discarded += to - from;
        return to;
    }
    static bool refuse;
    static size_t discarded;
};
bool ChoosyAllocPolicy::refuse = false;
size_t ChoosyAllocPolicy::discarded = 0;

typedef HashTable<ItemPolicy, SystemAllocatorPolicy> AtOnce;
typedef HashTable<ItemPolicy, ChoosyAllocPolicy> Ahead;

struct Shape {
    const char* name;
    uint32_t homes;        // full hashes are drawn from this many values ...
    bool nearTheEnd;       // ... at the top of the range (walks that wrap)
    uint32_t windowShift;  // a build starts capacity >> this before doubling
    uint32_t maxLive;      // the key count wanders up to this and back
    int steps;
    bool refusals;  // the growing table is refused memory now and then
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

template <typename Table>
std::string SlotText(const Table& t, uint32_t i) {
    std::ostringstream out;
    out << "hash " << t.slotHash(i) << " tag " << int(t.slotTag(i));
    if (const Item* item = t.slotPayload(i)) {
        out << " key " << item->key << " check " << item->check;
    }
    return out.str();
}

template <typename Other>
::testing::AssertionResult SameSlots(const AtOnce& a, const Other& b) {
    if (a.capacity() != b.capacity() || a.elements() != b.elements() ||
        a.deleted() != b.deleted()) {
        return ::testing::AssertionFailure()
               << "capacity/elements/deleted " << a.capacity() << "/" << a.elements() << "/"
               << a.deleted() << " against " << b.capacity() << "/" << b.elements() << "/"
               << b.deleted();
    }
    for (uint32_t i = 0; i < a.capacity(); i++) {
        const Item* x = a.slotPayload(i);
        const Item* y = b.slotPayload(i);
        bool same = a.slotHash(i) == b.slotHash(i) && a.slotTag(i) == b.slotTag(i) &&
                    (x == nullptr) == (y == nullptr) &&
                    (!x || (x->key == y->key && x->check == y->check));
        if (!same) {
            return ::testing::AssertionFailure()
                   << "slot " << i << ": " << SlotText(a, i) << " against " << SlotText(b, i);
        }
    }
    return ::testing::AssertionSuccess();
}

class GrowAhead : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        ASSERT_TRUE(atOnce_.init());
        ASSERT_TRUE(ahead_.init());
        atOnce_.setGrowAhead(kGrowAheadNever, 4);
        ahead_.setGrowAhead(HashTable<ItemPolicy, ChoosyAllocPolicy>::kMinCapacity,
                            GetParam().windowShift);
    }
    void TearDown() override { ChoosyAllocPolicy::refuse = false; }

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    ItemKey newKey() {
        const Shape& shape = GetParam();
        uint32_t draw = pick(shape.homes);
        uint32_t hash = shape.nearTheEnd ? 0xFFFFFFFFu - draw : 2 + draw * 0x9E3779B9u;
        return ItemKey{nextKey_++, hash < 2 ? hash + 2 : hash};
    }

    // Whether the table that grows ahead may be refused memory for a change
    // that adds or removes one entry: not when it might double or halve,
    // which the table doubling at once would do.
    bool mayRefuse() {
        uint32_t c = ahead_.capacity();
        uint32_t used = ahead_.elements() + ahead_.deleted();
        return GetParam().refusals && pick(4) == 0 && used + 2 < c / 2 + c / 4 && used > c / 4 + 2;
    }

    template <typename Target>
    static bool Store(Target& target, const ItemKey& k, uint32_t check) {
        auto i = target.lookupForAdd(k);
        if (i.found()) {
            i->check = check;
            return true;
        }
        return target.add(i, Item{k.key, check});
    }

    ::testing::AssertionResult step(int n) {
        const Shape& shape = GetParam();
        // Phases of 1500 steps: mostly additions, then mostly removals.
        bool growing = (n / 1500) % 2 == 0 && live_.size() < shape.maxLive;
        uint32_t op = pick(1000);
        if (op < (growing ? 600u : 250u) || live_.empty()) {
            ItemKey k = newKey();
            uint32_t check = rng_();
            ChoosyAllocPolicy::refuse = mayRefuse();
            bool added = Store(ahead_, k, check);
            ChoosyAllocPolicy::refuse = false;
            if (!added || !Store(atOnce_, k, check)) {
                return ::testing::AssertionFailure() << "an addition failed";
            }
            live_.push_back(k);
        } else if (op < 750) {
            // A set or a touch: the payload changes where it lies.
            const ItemKey& k = live_[pick(static_cast<uint32_t>(live_.size()))];
            uint32_t check = rng_();
            Ahead::Result r = ahead_.lookup(k);
            AtOnce::Result s = atOnce_.lookup(k);
            if (!r.found() || !s.found() || r->key != k.key) {
                return ::testing::AssertionFailure() << "key " << k.key << " not found";
            }
            r->check = check;
            s->check = check;
        } else if (op < 960) {
            size_t at = pick(static_cast<uint32_t>(live_.size()));
            Ahead::Result r = ahead_.lookup(live_[at]);
            AtOnce::Result s = atOnce_.lookup(live_[at]);
            if (!r.found() || !s.found()) {
                return ::testing::AssertionFailure() << "key " << live_[at].key << " not found";
            }
            ChoosyAllocPolicy::refuse = mayRefuse();
            ahead_.remove(r);
            ChoosyAllocPolicy::refuse = false;
            atOnce_.remove(s);
            live_[at] = live_.back();
            live_.pop_back();
        } else if (op < 975) {
            // A frame's share of the work.
            ahead_.growAhead(1 + pick(200));
        } else if (op < 985) {
            loadSome(20 + pick(300));
        } else if (op < 992) {
            // A prune: removal while iterating, in slot order.
            uint32_t m = 2 + pick(5);
            eraseWhile(ahead_, m);
            eraseWhile(atOnce_, m);
            std::vector<ItemKey> kept;
            for (const ItemKey& k : live_) {
                if (k.key % m != 0) {
                    kept.push_back(k);
                }
            }
            live_.swap(kept);
        } else if (op < 997) {
            // A slice of a table let go.
            uint32_t from = pick(atOnce_.capacity());
            uint32_t to = from + pick(atOnce_.capacity() / 4 + 1);
            ahead_.removeRange(from, to);
            atOnce_.removeRange(from, to);
            std::vector<ItemKey> kept;
            for (const ItemKey& k : live_) {
                if (atOnce_.lookup(k).found()) {
                    kept.push_back(k);
                }
            }
            live_.swap(kept);
        } else if (pick(4) == 0) {
            ahead_.clear();
            atOnce_.clear();
            live_.clear();
            if (ahead_.releaseEmpty() != atOnce_.releaseEmpty()) {
                return ::testing::AssertionFailure() << "releaseEmpty disagrees";
            }
        }
        if (ahead_.growingAhead()) {
            stepsBuilding_++;
        }
        return SameSlots(atOnce_, ahead_);
    }

    // A load of `count` new keys through each table's loader.
    void loadSome(uint32_t count) {
        std::vector<ItemKey> keys;
        for (uint32_t n = 0; n < count; n++) {
            keys.push_back(newKey());
        }
        {
            TableLoader<ItemPolicy, ChoosyAllocPolicy> loader(ahead_);
            for (const ItemKey& k : keys) {
                Store(loader, k, k.key * 3);
            }
        }
        TableLoader<ItemPolicy, SystemAllocatorPolicy> loader(atOnce_);
        for (const ItemKey& k : keys) {
            Store(loader, k, k.key * 3);
            live_.push_back(k);
        }
    }

    template <typename Table>
    static void eraseWhile(Table& t, uint32_t m) {
        for (typename Table::iterator it = t.iter(); !it.empty(); it.next()) {
            if (it->key % m == 0) {
                it.erase();
            }
        }
    }

    std::mt19937 rng_{11};
    AtOnce atOnce_;
    Ahead ahead_;
    std::vector<ItemKey> live_;
    uint32_t nextKey_ = 1;
    int stepsBuilding_ = 0;
};

TEST_P(GrowAhead, HoldsTheSlotsOfTheTableThatDoublesAtOnceAfterEveryStep) {
    const Shape& shape = GetParam();
    uint32_t largest = 0;
    for (int n = 0; n < shape.steps; n++) {
        ASSERT_TRUE(step(n)) << shape.name << ", step " << n;
        largest = std::max(largest, atOnce_.capacity());
    }
    // The keys are all there, and found through the table's own look-up.
    for (const ItemKey& k : live_) {
        Ahead::Result r = ahead_.lookup(k);
        ASSERT_TRUE(r.found()) << k.key;
        EXPECT_EQ(r->key, k.key);
    }
    EXPECT_GE(largest, 1024u) << "the table never grew across several doublings";
    EXPECT_GT(stepsBuilding_, shape.steps / 20) << "few steps ran while a build was in progress";
    EXPECT_GT(ChoosyAllocPolicy::discarded, 0u) << "no build gave back its old slots' bytes";
}

const Shape kShapes[] = {
    {"spread, wide window", 1u << 30, false, 2, 1500, 12000, false},
    {"spread, the default window", 1u << 30, false, 4, 1500, 12000, false},
    {"few hashes, long runs", 48, false, 2, 900, 9000, false},
    {"runs that wrap past the last slot", 24, true, 2, 900, 9000, false},
    {"memory refused now and then", 1u << 30, false, 2, 1500, 12000, true},
    {"long runs, memory refused", 6, false, 2, 600, 6000, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, GrowAhead, ::testing::ValuesIn(kShapes));

// No insertion re-places more than a few dozen entries, however large the
// table: each does an even share of the build (at most 18 units with the
// default window), and the one that doubles the table finds it complete.
struct CountingPolicy : ItemPolicy {
    static void walked(uint32_t) { walks++; }
    static uint32_t walks;
};
uint32_t CountingPolicy::walks = 0;

TEST(GrowAheadShare, NoInsertionReplacesMoreThanAFewDozenEntries) {
    HashTable<CountingPolicy, SystemAllocatorPolicy> t;
    ASSERT_TRUE(t.init());
    t.setGrowAhead(1024, 4);
    uint32_t most = 0;
    int builds = 0;
    for (uint32_t n = 1; t.capacity() < 16384; n++) {
        bool wasBuilding = t.growingAhead();
        uint32_t before = t.capacity();
        CountingPolicy::walks = 0;
        ItemKey k{n, n * 0x9E3779B1u < 2 ? 2 : n * 0x9E3779B1u};
        auto i = t.lookupForAdd(k);
        ASSERT_TRUE(t.add(i, Item{n, n}));
        if (before >= 1024) {
            most = std::max(most, CountingPolicy::walks);
        }
        if (t.capacity() != before && before >= 1024) {
            EXPECT_TRUE(wasBuilding) << "the doubling from " << before << " ran no build";
            builds++;
        }
    }
    EXPECT_EQ(builds, 4);
    EXPECT_LE(most, 24u);
}

}  // namespace

// The system allocator's discard_ gives back only the whole pages inside
// the range it is offered, once the range is worth a call, and says where
// it stopped: a byte outside, before the cursor's slot or after it, keeps
// its value.
TEST(SystemDiscard, GivesBackWholePagesInsideTheRangeAndSaysWhereItStopped) {
    SystemAllocatorPolicy alloc;
    const size_t bytes = (1u << 20) + 100;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char* block = static_cast<unsigned char*>(malloc(bytes));
    ASSERT_NE(block, nullptr);
    memset(block, 0x5A, bytes);
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);

    EXPECT_EQ(alloc.discard_(block, 10, 10 + SystemAllocatorPolicy::kDiscardBytes - 1), 10u)
        << "a range smaller than a call is worth";

    size_t from = 10;
    for (size_t to : {size_t(300001), size_t(700003), bytes - 1}) {
        size_t stopped = alloc.discard_(block, from, to);
        EXPECT_LE(stopped, to);
        EXPECT_GT(stopped + page, to);
        EXPECT_EQ((base + stopped) % page, 0u);
        from = stopped;
    }
    for (size_t i = 0; i < bytes; i++) {
        bool inside = base + i >= ((base + 10 + page - 1) & ~(page - 1)) && i < from;
        if (!inside) {
            ASSERT_EQ(block[i], 0x5A) << "byte " << i << " outside the ranges";
        } else {
            ASSERT_EQ(block[i], 0) << "byte " << i << " was not given back";
        }
    }
    free(block);
}

// With the system's allocator, at the default sizes, where the build gives
// the kernel the pages behind its cursor, the table still holds the slots of
// the one doubling at once after every step of two builds.
TEST(GrowAheadSystem, HoldsTheSlotsOfTheTableThatDoublesAtOnceWhileItsPagesGoBack) {
    HashTable<ItemPolicy, SystemAllocatorPolicy> ahead;
    AtOnce atOnce;
    ASSERT_TRUE(ahead.init());
    ASSERT_TRUE(atOnce.init());
    ahead.setGrowAhead(g_GrowAheadDefault.fromCapacity, g_GrowAheadDefault.windowShift);
    atOnce.setGrowAhead(kGrowAheadNever, 4);
    std::mt19937 rng(5);
    std::vector<ItemKey> live;
    int builds = 0;
    bool wasBuilding = false;
    for (uint32_t n = 1; atOnce.capacity() < (g_GrowAheadDefault.fromCapacity << 2); n++) {
        ItemKey k{n, 2 + (rng() >> 1)};
        auto i = ahead.lookupForAdd(k);
        auto j = atOnce.lookupForAdd(k);
        ASSERT_TRUE(ahead.add(i, Item{n, n * 7}));
        ASSERT_TRUE(atOnce.add(j, Item{n, n * 7}));
        live.push_back(k);
        if (n % 3 == 0) {
            // A removal, behind the cursor or ahead of it.
            size_t at = rng() % live.size();
            auto r = ahead.lookup(live[at]);
            auto q = atOnce.lookup(live[at]);
            ASSERT_TRUE(r.found() && q.found()) << live[at].key;
            ahead.remove(r);
            atOnce.remove(q);
            live[at] = live.back();
            live.pop_back();
        }
        if (ahead.growingAhead() && !wasBuilding) {
            builds++;
        }
        wasBuilding = ahead.growingAhead();
        if (n % (wasBuilding ? 7 : 509) == 0) {
            ASSERT_TRUE(SameSlots(atOnce, ahead)) << "after " << n;
        }
    }
    ASSERT_TRUE(SameSlots(atOnce, ahead));
    for (const ItemKey& k : live) {
        ASSERT_TRUE(ahead.lookup(k).found()) << k.key;
    }
    EXPECT_GE(builds, 2);
}
