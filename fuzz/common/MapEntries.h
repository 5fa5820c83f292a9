#ifndef COFRIN_FUZZ_MAPENTRIES_H
#define COFRIN_FUZZ_MAPENTRIES_H

// A map's contents as plain values, for comparing what the code under test
// built with what a plain decoding of its input says it should hold.

#include <stdint.h>

#include <map>
#include <string>

#include "FuzzSupport.h"
#include "VaultMap.h"

namespace fuzz {

struct Entry {
    std::string value;
    int32_t stamp;
    bool operator==(const Entry& o) const { return value == o.value && stamp == o.stamp; }
};
typedef std::map<std::string, Entry> Entries;

// Every live slot of `map`; a key held twice, or a count that disagrees with
// the slots, is a finding.
inline Entries EntriesOf(VaultMap& map) {
    Entries out;
    size_t n = 0;
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        std::string key(it->key().chars(), it->key().length());
        if (out.count(key)) {
            Fail("the map holds a key twice", key);
        }
        out[key] = Entry{std::string(it->value().chars(), it->value().length()),
                         static_cast<int32_t>(it->stamp)};
        n++;
    }
    if (n != map.elements()) {
        Fail("the map's count disagrees with its slots", std::to_string(n));
    }
    return out;
}

}  // namespace fuzz

#endif
