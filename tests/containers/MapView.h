#ifndef COFRIN_TESTS_CONTAINERS_MAPVIEW_H
#define COFRIN_TESTS_CONTAINERS_MAPVIEW_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "VaultMap.h"

// Helpers that read a map's layout through its read-only table view, and
// make keys with the placement a test needs.
namespace mapview {

inline std::string KeyOf(const VaultMap::Entry& e) {
    return std::string(e.key().chars(), e.key().length());
}

inline uint32_t HashOf(const std::string& key) {
    return CharsAndLength(key.c_str(), key.size()).hash();
}

inline uint32_t HomeSlot(const VaultMap& map, const std::string& key) {
    return HashOf(key) & (map.table().capacity() - 1);
}

// The slot holding `key`, or -1 when no live slot does.
inline int SlotOf(const VaultMap& map, const std::string& key) {
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        if (e && KeyOf(*e) == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Keys of the live slots in index order.
inline std::vector<std::string> SlotOrder(const VaultMap& map) {
    std::vector<std::string> keys;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const VaultMap::Entry* e = t.slotPayload(i)) {
            keys.push_back(KeyOf(*e));
        }
    }
    return keys;
}

// Keys in the order iter() visits them.
inline std::vector<std::string> IterationOrder(VaultMap& map) {
    std::vector<std::string> keys;
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        keys.push_back(KeyOf(*it));
    }
    return keys;
}

inline std::vector<uint32_t> SlotHashes(const VaultMap& map) {
    std::vector<uint32_t> hashes;
    for (uint32_t i = 0; i < map.table().capacity(); i++) {
        hashes.push_back(map.table().slotHash(i));
    }
    return hashes;
}

// A copy of every slot's state and key.
struct Slot {
    uint32_t hash;
    std::string key;
};

inline std::vector<Slot> SlotsOf(const VaultMap& map) {
    std::vector<Slot> slots;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        slots.push_back(Slot{t.slotHash(i), e ? KeyOf(*e) : std::string()});
    }
    return slots;
}

// Where each key must sit after an addition of `added` resized the table from
// the layout `before` to `newCapacity` slots: the live entries are re-placed
// in old slot order, each at the first free slot of its walk, and then the
// new key at the first free slot of its own walk.
inline std::map<std::string, int> LayoutAfterResize(const std::vector<Slot>& before,
                                                    uint32_t newCapacity,
                                                    const std::string& added) {
    std::vector<bool> taken(newCapacity, false);
    std::map<std::string, int> layout;
    auto place = [&](uint32_t hash, const std::string& key) {
        uint32_t s = hash & (newCapacity - 1);
        while (taken[s]) {
            s = (s + 1) & (newCapacity - 1);
        }
        taken[s] = true;
        layout[key] = static_cast<int>(s);
    };
    for (const Slot& slot : before) {
        if (slot.hash > 1) {
            place(slot.hash, slot.key);
        }
    }
    place(HashOf(added), added);
    return layout;
}

// The slot of every live key.
inline std::map<std::string, int> Layout(const VaultMap& map) {
    std::map<std::string, int> layout;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const VaultMap::Entry* e = t.slotPayload(i)) {
            layout[KeyOf(*e)] = static_cast<int>(i);
        }
    }
    return layout;
}

// True when adding the absent `key` would take a free slot (and so run the
// density rule) rather than reuse a removed one: its probe walk reaches a
// free slot before any removed slot.
inline bool LandsOnFreeSlot(const VaultMap& map, const std::string& key) {
    const VaultMap::Table& t = map.table();
    uint32_t h = HashOf(key);
    for (uint32_t k = 0; k < t.capacity(); k++) {
        uint32_t state = t.slotHash((h + k) & (t.capacity() - 1));
        if (state == 0) {
            return true;
        }
        if (state == 1) {
            return false;
        }
    }
    return false;
}

// Adds an absent key the way a vault touches one: findForAdd, then add.
inline ::testing::AssertionResult AddKey(VaultMap& map, const std::string& key) {
    VaultMap::Insert i = map.findForAdd(key.c_str());
    if (i.found()) {
        return ::testing::AssertionFailure() << "key '" << key << "' is already present";
    }
    if (!map.add(i, key.c_str())) {
        return ::testing::AssertionFailure() << "add of '" << key << "' failed";
    }
    return ::testing::AssertionSuccess();
}

// Distinct keys "k0", "k1", ... that no other source in the test uses.
class KeySource {
public:
    explicit KeySource(const char* prefix = "k") : prefix_(prefix) {}
    std::string next() { return prefix_ + std::to_string(n_++); }
    // The next key whose addition to `map` would take a free slot.
    std::string nextOnFreeSlot(const VaultMap& map) {
        std::string key = next();
        while (!LandsOnFreeSlot(map, key)) {
            key = next();
        }
        return key;
    }
    // The next key whose home slot in `map` is free.
    std::string nextWithFreeHome(const VaultMap& map) {
        std::string key = next();
        while (map.table().slotHash(HomeSlot(map, key)) != 0) {
            key = next();
        }
        return key;
    }

private:
    std::string prefix_;
    int n_ = 0;
};

// The table's invariants, checked slot by slot: the counters agree with the
// slot states, at least one slot is free, every live slot stores its key's
// hash, no key is held twice, and no free slot lies between a live entry and
// the start of its probe walk.
inline ::testing::AssertionResult TableIsSound(const VaultMap& map) {
    const VaultMap::Table& t = map.table();
    const uint32_t cap = t.capacity();
    if (cap < 16 || (cap & (cap - 1)) != 0) {
        return ::testing::AssertionFailure()
               << "capacity " << cap << " is not a power of two >= 16";
    }
    uint32_t live = 0, removed = 0, free = 0;
    std::set<std::string> keys;
    for (uint32_t i = 0; i < cap; i++) {
        uint32_t state = t.slotHash(i);
        if (t.slotTag(i) != VaultMap::Table::tagOf(state)) {
            return ::testing::AssertionFailure()
                   << "slot " << i << " holds hash " << state << " under tag " << int(t.slotTag(i));
        }
        if (state == 0) {
            free++;
            continue;
        }
        if (state == 1) {
            removed++;
            continue;
        }
        live++;
        const VaultMap::Entry* e = t.slotPayload(i);
        if (!e) {
            return ::testing::AssertionFailure() << "live slot " << i << " has no payload";
        }
        std::string key = KeyOf(*e);
        if (HashOf(key) != state) {
            return ::testing::AssertionFailure()
                   << "slot " << i << " stores hash " << state << " for key '" << key << "'";
        }
        if (!keys.insert(key).second) {
            return ::testing::AssertionFailure() << "key '" << key << "' is held twice";
        }
        for (uint32_t s = state & (cap - 1); s != i; s = (s + 1) & (cap - 1)) {
            if (t.slotHash(s) == 0) {
                return ::testing::AssertionFailure()
                       << "free slot " << s << " lies on the walk to '" << key << "' in slot " << i;
            }
        }
    }
    if (live != t.elements() || removed != t.deleted()) {
        return ::testing::AssertionFailure()
               << "counters say " << t.elements() << " live, " << t.deleted()
               << " removed; slots hold " << live << ", " << removed;
    }
    if (t.elements() + t.deleted() + free != cap) {
        return ::testing::AssertionFailure() << "live + removed + free != capacity";
    }
    if (free == 0) {
        return ::testing::AssertionFailure() << "no free slot";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mapview

#endif
