#ifndef COFRIN_CONTAINERS_SLOTSBYHASH_H
#define COFRIN_CONTAINERS_SLOTSBYHASH_H

#include <stdint.h>
#include <string.h>

// The slot numbers of a table's live entries, found by their keys' hashes:
// a look-up that need not walk the table's own probe walk, however long the
// run of taken slots there is (HashTable's loader, TableLoader.h).
//
// An open-addressing set of its own, with linear probing, whose walk starts
// at the top bits of the hash multiplied by an odd constant: the table's
// walk starts at the hash's low bits, and entries that arrive in the table's
// slot order (a file saved from it) come sorted by those, which would pack
// any walk started there. Each cell holds a slot number and four bits of the
// hash, so that most cells a look-up passes are ruled out without reading
// the table:
//
//     cell == kEmpty               never held a slot
//     cell == slot << 4 | h & 15   the entry in `slot`, whose hash is h
//
// A slot number is below kMaxSlots, 2^28 - 1 (more than twice any
// HashTable's capacity), so no cell of a slot is kEmpty. Nothing is ever
// removed. The caller keeps the set under capacity: at least one cell stays
// empty, so every walk ends.
template <typename AllocPolicy>
class SlotsByHash : private AllocPolicy {
public:
    static const uint32_t kMaxSlots = (1u << 28) - 1;

    SlotsByHash() : cells_(nullptr), mask_(0), shift_(0) {}
    ~SlotsByHash() { release(); }
    SlotsByHash(const SlotsByHash&) = delete;
    SlotsByHash& operator=(const SlotsByHash&) = delete;

    // `capacity` cells, a power of two >= 2, all empty. False (holding
    // nothing) when the allocator has no room.
    bool init(uint32_t capacity) {
        release();
        cells_ = static_cast<uint32_t*>(this->malloc_(size_t(capacity) * sizeof(uint32_t)));
        if (!cells_) {
            return false;
        }
        memset(cells_, 0xff, size_t(capacity) * sizeof(uint32_t));  // kEmpty
        mask_ = capacity - 1;
        shift_ = 32;
        for (uint32_t c = capacity; c > 1; c >>= 1) {
            shift_--;
        }
        return true;
    }

    void release() {
        this->free_(cells_);
        cells_ = nullptr;
    }
    bool ready() const { return cells_ != nullptr; }

    // Adds the entry in `slot` (below kMaxSlots), whose hash is `hash`.
    void insert(uint32_t hash, uint32_t slot) {
        uint32_t i = home(hash);
        while (cells_[i] != kEmpty) {
            i = (i + 1) & mask_;
        }
        cells_[i] = slot << kFragmentBits | (hash & kFragmentMask);
    }

    // Calls isKey(slot) for each slot added under a hash that may be `hash`,
    // until it returns true; then stores that slot and returns true.
    template <typename IsKey>
    bool find(uint32_t hash, IsKey isKey, uint32_t* slot) const {
        for (uint32_t i = home(hash);; i = (i + 1) & mask_) {
            uint32_t cell = cells_[i];
            if (cell == kEmpty) {
                return false;
            }
            if ((cell & kFragmentMask) == (hash & kFragmentMask) && isKey(cell >> kFragmentBits)) {
                *slot = cell >> kFragmentBits;
                return true;
            }
        }
    }

private:
    static const uint32_t kEmpty = 0xFFFFFFFFu;
    static const uint32_t kFragmentBits = 4;
    static const uint32_t kFragmentMask = (1u << kFragmentBits) - 1;
    static_assert(((kMaxSlots - 1) << kFragmentBits | kFragmentMask) < kEmpty,
                  "a cell of a slot is never kEmpty");

    uint32_t home(uint32_t hash) const { return (hash * 0x85EBCA6Bu) >> shift_; }

    uint32_t* cells_;
    uint32_t mask_;
    uint32_t shift_;
};

#endif
