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

    VaultEntry(const char* key, size_t keyLength, KeyValueArena* arena)
        : strings(arena, key, keyLength, "", 0), stamp(0) {}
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
//
// A map of kArenaFrom entries or more keeps its entries' blocks in an arena
// of its own (KeyValueArena.h), so that forEachBlock reads them in memory
// order; a smaller one keeps them among the other strings, which costs it no
// slab of its own per block size, and its walk goes through the slots, which
// for so few entries stay in the caches. The arena is made once, when an
// addition reaches kArenaFrom, and every block moves into it then; from then
// on every block of the map is made there, until the map goes.
class VaultMap : public StringHashMap<ArrayInfo> {
public:
    typedef StringHashMap<ArrayInfo> Base;
    static const size_t kArenaFrom = 4096;

    // Out of line: inlined into a caller, GCC's use-after-free analysis
    // follows the base's failed-allocation path into its destructor and
    // warns of a free that cannot happen.
    __attribute__((noinline)) VaultMap() : arena_(nullptr) {}
    ~VaultMap() {
        clear();
        delete arena_;
    }

    // Where the map's blocks are made: its arena, or null for StringBlocks.
    KeyValueArena* arena() const { return arena_; }

    // The base's forms, with the entry's block made where the map makes
    // them (hiding the base's, whose entries would not be).
    bool add(Insert& i, const CharsAndLength& key) {
        if (!Base::add(i, key, arena_)) {
            return false;
        }
        noteAdded();
        return true;
    }
    bool add(Insert& i, const char* key) { return add(i, CharsAndLength(key ? key : "")); }
    bool add(Insert& i, const CharsAndLength& key, KeyValueBlock&& block, time_t stamp) {
        if (!Base::add(i, key, static_cast<KeyValueBlock&&>(block), stamp)) {
            return false;
        }
        noteAdded();
        return true;
    }
    bool replace(const CharsAndLength& key, const ArrayInfo& value) {
        Insert i = findForAdd(key);
        if (!i.found() && !add(i, key)) {
            return false;
        }
        i->assign(value);
        return true;
    }
    bool replace(const char* key, const ArrayInfo& value) {
        return replace(CharsAndLength(key), value);
    }

    // The base's loader (a load of many entries in a row: the same slots,
    // without the long walks of a file in saved order), with the entry's
    // block made where the map makes them. While it is in use, the map is
    // changed through it only.
    class Loader {
    public:
        explicit Loader(VaultMap& map) : map_(map), loader_(map) {}
        KeyValueArena* arena() const { return map_.arena(); }
        __attribute__((always_inline)) Insert findForAdd(const CharsAndLength& key) {
            return loader_.findForAdd(key);
        }
        bool add(Insert& i, const CharsAndLength& key, KeyValueBlock&& block, time_t stamp) {
            if (!loader_.add(i, key, static_cast<KeyValueBlock&&>(block), stamp)) {
                return false;
            }
            map_.noteAdded();
            return true;
        }

    private:
        VaultMap& map_;
        Base::Loader loader_;
    };

    // Calls visit(const char* block) for the block (KeyValueBlock::KeyIn,
    // ValueIn) of every entry, in no particular order. `visit` must not
    // change the map.
    template <typename Visit>
    void forEachBlock(Visit&& visit) {
        if (arena_) {
            arena_->forEachBlock(visit);
            return;
        }
        for (iterator it = iter(); !it.empty(); it.next()) {
            visit(static_cast<const char*>(it->strings.blockStart()));
        }
    }

private:
    void noteAdded() {
        if (!arena_ && elements() >= kArenaFrom) {
            moveToArena();
        }
    }
    __attribute__((noinline)) void moveToArena() {
        arena_ = new KeyValueArena;
        for (iterator it = iter(); !it.empty(); it.next()) {
            it->strings.moveTo(arena_);
        }
    }

    KeyValueArena* arena_;
};

// Gives `key`, whose look-up `i` is, the strings of `block` (made for the
// map, with that key) and `stamp`, adding the entry when `i` found none.
// `Map` is a VaultMap, or a VaultMap::Loader filling one.
template <typename Map>
__attribute__((always_inline)) inline void StoreAt(Map* map, VaultMap::Insert& i,
                                                   const CharsAndLength& key, KeyValueBlock&& block,
                                                   time_t stamp) {
    if (i.found()) {
        i->setStrings(static_cast<KeyValueBlock&&>(block));
        i->stamp = stamp;
        return;
    }
    map->add(i, key, static_cast<KeyValueBlock&&>(block), stamp);
}

// Sets `key` to the first `valLen` bytes of `val` with `stamp`, adding the
// entry when the key is absent: the map's replace, without building a
// temporary payload first. The entry's block is made before the look-up
// (an existing entry gets a new block too): the look-up waits for the slot's
// line, which a caller may have begun to load, and making the block does
// not, so the two overlap. `Map` is a VaultMap, or a VaultMap::Loader
// filling one.
//
// StoreEntryInlined is the same, inlined whatever the caller's size: for
// the set (Cofrin::_Store), whose cost is mostly this, where a call adds a
// frame and spills to every set. Not for callers that pass literals: GCC
// then flags the short copies' word reads of them, which the lengths rule
// out.
template <typename Map>
__attribute__((always_inline)) inline void StoreEntryInlined(Map* map, const CharsAndLength& key,
                                                             const char* val, size_t valLen,
                                                             time_t stamp) {
    KeyValueBlock block(map->arena(), key.str(), key.length(), val, valLen);
    VaultMap::Insert i = map->findForAdd(key);
    StoreAt(map, i, key, static_cast<KeyValueBlock&&>(block), stamp);
}
template <typename Map>
inline void StoreEntry(Map* map, const CharsAndLength& key, const char* val, size_t valLen,
                       time_t stamp) {
    StoreEntryInlined(map, key, val, valLen, stamp);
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
