#ifndef COFRIN_VAULTMAP_H
#define COFRIN_VAULTMAP_H

#include <time.h>

#include "AString.h"
#include "KeyValueBlock.h"
#include "stringhashmap.h"

// Stamps are 32-bit signed seconds since the epoch, 0 meaning permanent; the
// vault file and the journal store them in four bytes.
static_assert(sizeof(time_t) == 4, "vault stamps are 32-bit: build for i386");

// An entry's payload: its value and its stamp; what replace() takes.
struct ArrayInfo {
    static constexpr bool kByteMovable = IsByteMovable<AString>::value;

    AString value;
    time_t stamp = 0;
};

// What a live slot of a vault's map holds: the key and the value in one
// block (KeyValueBlock.h), and the stamp, which prune and touch read and
// write without going to the block. With the slot's hash that makes a slot
// 12 bytes; the table keeps a tag byte per slot beside them (HashTable.h).
struct VaultEntry {
    static constexpr bool kByteMovable = IsByteMovable<KeyValueBlock>::value;

    VaultEntry(const char* key, size_t keyLength) : strings(key, keyLength, "", 0), stamp(0) {}
    VaultEntry(const char* key, size_t keyLength, const char* value, size_t valueLength,
               time_t stamp_)
        : strings(key, keyLength, value, valueLength), stamp(stamp_) {}
    // An entry for a block made already (StoreEntry), which holds the key
    // the map adds it under: the key's characters are not needed again.
    VaultEntry(const char*, size_t, KeyValueBlock&& block, time_t stamp_)
        : strings(static_cast<KeyValueBlock&&>(block)), stamp(stamp_) {}
    VaultEntry(VaultEntry&& other) = default;

    BlockString key() const { return strings.key(); }
    BlockString value() const { return strings.value(); }
    void setValue(const char* chars, size_t length) { strings.setValue(chars, length); }
    // Takes `fresh`, a block of this entry's key with a new value, keeping
    // the owner's flags.
    void setStrings(KeyValueBlock&& fresh) {
        fresh.setFlags(strings.flags());
        strings = static_cast<KeyValueBlock&&>(fresh);
    }

    // A mark the vault keeps for itself (Cofrin.h: the touched keys); the
    // map only carries it, across new values too.
    bool touched() const { return (strings.flags() & kTouched) != 0; }
    void setTouched(bool touched) {
        strings.setFlags(touched ? strings.flags() | kTouched : strings.flags() & ~kTouched);
    }

    // For the key policy, and replace().
    BlockString storedKey() const { return strings.key(); }
    void assign(const ArrayInfo& info) {
        strings.setValue(info.value.chars(), info.value.length());
        stamp = info.stamp;
    }

    KeyValueBlock strings;
    time_t stamp;

private:
    static const uint8_t kTouched = 0x01;
};
static_assert(sizeof(VaultEntry) == 8, "a slot is the hash, the block and the stamp");

template <>
struct MapEntryFor<AString, ArrayInfo> {
    typedef VaultEntry Type;
};

// A vault's entries. Its iteration (slot) order is the record order of the
// vault file.
typedef StringHashMap<ArrayInfo> VaultMap;

// Sets `key` to the first `valLen` bytes of `val` with `stamp`, adding the
// entry when the key is absent: the map's replace, without building a
// temporary payload first. The entry's block is made before the look-up
// (an existing entry gets a new block too): the look-up waits for the slot's
// line, which a caller may have begun to load, and making the block does
// not, so the two overlap.
inline void StoreEntry(VaultMap* map, const CharsAndLength& key, const char* val, size_t valLen,
                       time_t stamp) {
    KeyValueBlock block(key.str(), key.length(), val, valLen);
    VaultMap::Insert i = map->findForAdd(key);
    if (i.found()) {
        i->setStrings(static_cast<KeyValueBlock&&>(block));
        i->stamp = stamp;
        return;
    }
    map->add(i, key, static_cast<KeyValueBlock&&>(block), stamp);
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
        if (PruneSelects(it->stamp, start, end)) {
            it.erase();
            removed++;
        }
    }
    return removed;
}

#endif
