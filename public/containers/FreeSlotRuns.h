#ifndef COFRIN_CONTAINERS_FREESLOTRUNS_H
#define COFRIN_CONTAINERS_FREESLOTRUNS_H

#include <stdint.h>

// Where a linear-probing insertion lands, without walking there: in a ring of
// slots (a power of two of them), some of them taken, the first slot at or
// after a given one that is not taken, wrapping from the last slot to the
// first. Walking there slot by slot costs the length of the run of taken
// slots in between, which a table filled in an unlucky order makes as long as
// the table; this structure answers in near-constant amortized time. It is a
// union-find over the runs of taken slots:
//
//     next_[i] == i   slot i is not taken: the root that ends a run
//     next_[i] != i   slot i is taken, and so is every slot from i up to,
//                     not including, next_[i] (counted forward, wrapping)
//
// find(i) follows the steps to the root and halves the path as it goes:
// every slot it passes is pointed two steps on, which stays true of the
// definition above, so later finds through the same run take fewer steps.
// take(i) turns the root i into a step to i + 1; the run before it then
// reaches the root after it. Slots are only ever taken, never given back.
//
// Invariant: at least one slot is not taken, so every chain of steps ends,
// and no step passes a slot that is not taken, so none laps the ring.
//
// HashTable's loader (TableLoader.h) keeps one over the slots of a table
// that live entries fill; anything else that places entries by the same rule
// (a resize that re-places every entry, say) can keep one over its new table.
template <typename AllocPolicy>
class FreeSlotRuns : private AllocPolicy {
public:
    FreeSlotRuns() : next_(nullptr), mask_(0) {}
    ~FreeSlotRuns() { release(); }
    FreeSlotRuns(const FreeSlotRuns&) = delete;
    FreeSlotRuns& operator=(const FreeSlotRuns&) = delete;

    // Sets up `capacity` slots (a power of two), slot i taken when
    // isTaken(i); at least one must not be. False (holding nothing) when
    // the allocator has no room.
    template <typename Taken>
    bool init(uint32_t capacity, Taken isTaken) {
        release();
        next_ = static_cast<uint32_t*>(this->malloc_(size_t(capacity) * sizeof(uint32_t)));
        if (!next_) {
            return false;
        }
        mask_ = capacity - 1;
        for (uint32_t i = 0; i < capacity; i++) {
            next_[i] = isTaken(i) ? (i + 1) & mask_ : i;
        }
        return true;
    }

    void release() {
        this->free_(next_);
        next_ = nullptr;
    }
    bool ready() const { return next_ != nullptr; }

    // The first slot at or after `slot` that is not taken.
    uint32_t find(uint32_t slot) {
        uint32_t i = slot & mask_;
        while (next_[i] != i) {
            uint32_t step = next_[i];
            next_[i] = next_[step];
            i = next_[i];
        }
        return i;
    }

    // Marks `slot`, one that is not taken, as taken.
    void take(uint32_t slot) { next_[slot] = (slot + 1) & mask_; }

private:
    uint32_t* next_;
    uint32_t mask_;
};

#endif
