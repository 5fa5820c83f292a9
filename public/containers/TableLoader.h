#ifndef COFRIN_CONTAINERS_TABLELOADER_H
#define COFRIN_CONTAINERS_TABLELOADER_H

#include <stdint.h>
#include <utility>

#include "FreeSlotRuns.h"
#include "HashTable.h"
#include "SlotsByHash.h"

// Fills a HashTable with many entries in a row, as loading a file does: every
// entry ends in exactly the slot that lookupForAdd and add would give it, but
// without walking the long runs of live slots that some orders of arrival
// make.
//
// The order that matters is the table's own slot order, the record order of
// the file a vault saves. Loaded in that order into a table that starts small
// and doubles, the entries of each later part of the hash range start their
// walks among those placed before them, in the same order, so each new entry
// walks the whole run the ones before it made: a load in time quadratic in
// the count (minutes at a few million). The slots themselves must not change
// (the next save writes them in that order), so the loader keeps the
// placement and replaces only the walking:
//
//   - While walks are short it walks, with lookupForAdd. When an entry lands
//     kLongWalk slots or more past the start of its walk (it looks at one
//     entry in kLookEvery), the loader starts placing. (Where the entry lands is where the walk
//     ended, unless the walk passed a tombstone, which the entry then takes; a load into a new
//     table meets none.)
//   - Placing, it keeps the slot of every live entry in a set by hash
//     (SlotsByHash.h), which finds a key that is present, and the runs of
//     live slots in a union-find (FreeSlotRuns.h), which finds the first slot
//     on a key's walk that is not live. For an absent key that is the slot
//     lookupForAdd gives: the first tombstone on the walk, else the free slot
//     that ends it. add() is the table's own, density rule and all.
//   - A resize re-places every entry by the table's rules; the loader lets
//     the structures go with the old capacity and walks again, until an
//     entry of the new table lands far from its walk's start in turn.
//
// Starting to place costs one pass over the table's slots, at most once per
// capacity: over a whole load, about twice the final capacity's slots. It
// holds 12 bytes per slot of the table (a set twice the table's size and the
// runs) until the next resize. Should there be no room for that, the loader
// walks on as lookupForAdd does.
//
// A resize re-places entries in old slot order, each at the first free slot of
// its walk in the new table. Those walks stay short even in a folded table (a
// load of a million entries in slot order spends as many instructions in its
// resizes as one in key order), so the table's own resize needs none of this.
//
// While a loader is in use, the table must be changed through it only.
template <typename Policy, typename AllocPolicy>
class TableLoader {
    typedef HashTable<Policy, AllocPolicy> Table;

public:
    typedef typename Table::Insert Insert;

    // Longer than the walks of a table whose entries arrived in a random order
    // ever get at the highest density the table allows, so that such loads
    // never pay for the structures; far shorter than the runs a folded table
    // makes, which grow with the table.
    static const uint32_t kLongWalk = 512;
    // How often a walking load looks at where an entry landed.
    static const uint32_t kLookEvery = 16;

    // The table grows at once while the loader is in use (HashTable.h's
    // growth ahead moves payloads, which the loader reads in their slots).
    explicit TableLoader(Table& table)
        : table_(table), placedCapacity_(0), refusedCapacity_(0), untilLook_(kLookEvery) {
        table_.holdGrowAhead();
    }
    ~TableLoader() { table_.releaseGrowAhead(); }
    TableLoader(const TableLoader&) = delete;
    TableLoader& operator=(const TableLoader&) = delete;

    // Table::lookupForAdd, with the same result. Walking, it is that walk,
    // inlined; placing, a call.
    template <typename Lookup>
    __attribute__((always_inline)) Insert lookupForAdd(const Lookup& key) {
        if (placedCapacity_ == 0) {
            return table_.lookupForAdd(key);
        }
        return lookupPlaced(key);
    }

    // Table::add, at the point lookupForAdd gave for the same key.
    template <typename... Args>
    __attribute__((always_inline)) bool add(Insert& i, Args&&... args) {
        if (!table_.add(i, std::forward<Args>(args)...)) {
            return false;
        }
        if (placedCapacity_ != 0) {
            notePlaced(i);
        } else if (--untilLook_ == 0) {
            // A folded table makes every walk long for thousands of entries
            // in a row: a look at one entry in kLookEvery sees it as surely,
            // and a load that walks pays next to nothing for it.
            untilLook_ = kLookEvery;
            lookAtWalk(i);
        }
        return true;
    }

private:
    static_assert(2 * Table::kMaxCapacity <= SlotsByHash<AllocPolicy>::kMaxSlots,
                  "every slot number fits a cell of the set");

    // The look-up while placing: the set finds a key that is present, the
    // runs the slot an absent one takes.
    template <typename Lookup>
    __attribute__((noinline)) Insert lookupPlaced(const Lookup& key) {
        uint32_t hash = Policy::hash(key);
        uint32_t slot;
        auto isKey = [this, &key, hash](uint32_t s) {
            return table_.table_[s].hash_ == hash && Policy::matches(key, table_.table_[s].t_);
        };
        if (slots_.find(hash, isKey, &slot)) {
            return Insert(&table_.table_[slot], &table_.table_[slot].t_, true, hash);
        }
        return Insert(&table_.table_[runs_.find(hash)], nullptr, false, hash);
    }

    // Books the entry that add() placed while placing.
    __attribute__((noinline)) void notePlaced(const Insert& i) {
        if (table_.capacity_ != placedCapacity_) {
            stopPlacing();  // the resize re-placed every entry
            return;
        }
        const uint32_t slot = table_.slotOf(i);
        runs_.take(slot);
        slots_.insert(table_.table_[slot].hash_, slot);
    }

    // Starts placing when the entry just added by walking landed kLongWalk
    // slots or more past the start of its walk.
    __attribute__((noinline)) void lookAtWalk(const Insert& i) {
        const uint32_t capacity = table_.capacity_;
        const uint32_t slot = table_.slotOf(i);
        const uint32_t home = table_.table_[slot].hash_ & (capacity - 1);
        if (((slot - home) & (capacity - 1)) >= kLongWalk && refusedCapacity_ != capacity) {
            startPlacing();
        }
    }

    // Builds the structures for the table as it stands; false (and walking
    // at this capacity from then on) when there is no room for them.
    bool startPlacing() {
        const uint32_t capacity = table_.capacity_;
        const uint8_t* tags = table_.tags_;
        if (!slots_.init(2 * capacity) ||
            !runs_.init(capacity, [tags](uint32_t s) { return Table::isLiveTag(tags[s]); })) {
            stopPlacing();
            refusedCapacity_ = capacity;
            return false;
        }
        for (uint32_t s = 0; s < capacity; s++) {
            if (Table::isLiveTag(tags[s])) {
                slots_.insert(table_.table_[s].hash_, s);
            }
        }
        placedCapacity_ = capacity;
        return true;
    }

    void stopPlacing() {
        slots_.release();
        runs_.release();
        placedCapacity_ = 0;
    }

    Table& table_;
    SlotsByHash<AllocPolicy> slots_;
    FreeSlotRuns<AllocPolicy> runs_;
    // The capacity the structures describe; 0 while walking.
    uint32_t placedCapacity_;
    // A capacity at which there was no room for them.
    uint32_t refusedCapacity_;
    // Entries a walking load adds before it looks at the next one's walk.
    uint32_t untilLook_;
};

#endif
