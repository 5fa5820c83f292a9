#ifndef COFRIN_VAULTMAP_H
#define COFRIN_VAULTMAP_H

#include <time.h>

#include "AString.h"
#include "stringhashmap.h"

// Stamps are 32-bit signed seconds since the epoch, 0 meaning permanent; the
// vault file and the journal store them in four bytes.
static_assert(sizeof(time_t) == 4, "vault stamps are 32-bit: build for i386");

// An entry's payload: its value and its stamp.
struct ArrayInfo {
    static constexpr bool kByteMovable = IsByteMovable<AString>::value;

    AString value;
    time_t stamp = 0;
};

// A vault's entries. Its iteration (slot) order is the record order of the
// vault file.
typedef StringHashMap<ArrayInfo> VaultMap;

// Sets `key` to the first `valLen` bytes of `val` with `stamp`, adding the
// entry when the key is absent: the map's replace, without building a
// temporary payload first.
inline void StoreEntry(VaultMap* map, const CharsAndLength& key, const char* val, size_t valLen,
                       time_t stamp) {
    VaultMap::Insert i = map->findForAdd(key);
    if (!i.found() && !map->add(i, key)) {
        return;
    }
    i->value.value.assign(val, valLen);
    i->value.stamp = stamp;
}

// The prune rule, shared by the vault and journal replay: an entry goes when
// its stamp is not 0 (permanent) and lies strictly inside (start, end), a
// zero bound leaving its side open. Stamps compare as signed numbers.
inline bool PruneSelects(time_t stamp, time_t start, time_t end) {
    return stamp != 0 && (start == 0 || stamp > start) && (end == 0 || stamp < end);
}

// Removes, in slot order, every entry the prune rule selects; returns how
// many. Removed entries leave tombstones; the map is not resized.
inline size_t PruneMap(VaultMap* map, time_t start, time_t end) {
    size_t removed = 0;
    for (VaultMap::iterator it = map->iter(); !it.empty(); it.next()) {
        if (PruneSelects(it->value.stamp, start, end)) {
            it.erase();
            removed++;
        }
    }
    return removed;
}

#endif
