#ifndef COFRIN_TESTS_SUPPORT_MAPENTRIES_H
#define COFRIN_TESTS_SUPPORT_MAPENTRIES_H

// A map's entries as plain values, and a map filled from them.

#include <stdint.h>

#include <string>
#include <vector>

#include "Entries.h"
#include "VaultMap.h"

namespace fb {

struct SlotEntry {
    std::string key;
    std::string value;
    int32_t stamp;
    uint32_t slot;

    bool operator==(const SlotEntry& o) const {
        return key == o.key && value == o.value && stamp == o.stamp && slot == o.slot;
    }
};

// Every live slot, in slot order, read through the table's read-only layout
// view (so a key held twice shows twice).
inline std::vector<SlotEntry> LiveSlots(const VaultMap& map) {
    std::vector<SlotEntry> out;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const VaultMap::Entry* p = t.slotPayload(i)) {
            out.push_back(SlotEntry{std::string(p->key().chars(), p->key().length()),
                                    std::string(p->value().chars(), p->value().length()),
                                    static_cast<int32_t>(p->stamp), i});
        }
    }
    return out;
}

inline Entries Snapshot(const VaultMap& map) {
    Entries e;
    for (const SlotEntry& s : LiveSlots(map)) {
        e[s.key] = {s.value, s.stamp};
    }
    return e;
}

// Sets every entry of `entries` in `map`.
inline void Fill(VaultMap* map, const Entries& entries) {
    for (const auto& e : entries) {
        StoreEntry(map, CharsAndLength(e.first.data(), e.first.size()), e.second.first.data(),
                   e.second.first.size(), e.second.second);
    }
}

}  // namespace fb

#endif
