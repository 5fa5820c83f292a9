#ifndef COFRIN_FUZZ_CHECKEDENTRIES_H
#define COFRIN_FUZZ_CHECKEDENTRIES_H

// A map's contents as plain values (tests/support), for comparing what the
// code under test built with what the independent decoding of its input says
// it should hold.

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MapEntries.h"
#include "VaultMap.h"

namespace fuzz {

using fb::Entries;

// Every live slot of `map`; a key held twice, or a count that disagrees with
// the slots, is a finding.
inline Entries EntriesOf(const VaultMap& map) {
    Entries out;
    std::vector<fb::SlotEntry> slots = fb::LiveSlots(map);
    for (const fb::SlotEntry& s : slots) {
        if (out.count(s.key)) {
            Fail("the map holds a key twice", s.key);
        }
        out[s.key] = {s.value, s.stamp};
    }
    if (slots.size() != map.elements()) {
        Fail("the map's count disagrees with its slots", std::to_string(slots.size()));
    }
    return out;
}

}  // namespace fuzz

#endif
