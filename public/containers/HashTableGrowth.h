#ifndef COFRIN_CONTAINERS_HASHTABLEGROWTH_H
#define COFRIN_CONTAINERS_HASHTABLEGROWTH_H

// Included by HashTable.h, at its end: HashTable's growth ahead.
//
// A doubling re-places every live entry, visiting the old slots in index
// order, at the first free slot of its walk in the doubled table (the
// tombstones are dropped). Done in one step, a table of millions of slots
// stops its caller for tens of milliseconds. Growth ahead gives the same
// layout in slices: the rank of an entry is the old slot it is in, and the
// doubled table is built, beside the table, as if the live entries were
// added to it in rank order.
//
// When does it run. The density rule only runs when an insertion takes a
// free slot, and only then does the used count (live + removed) rise, by one;
// the table doubles at the insertion that finds it above three quarters. At a
// capacity of fromCapacity or more (GrowAheadSetting), the build begins at
// the insertion that finds the used count capacity >> windowShift below that
// point, and each insertion into a free slot from then on does an even share
// of what is left, so that the build is complete by the doubling point
// whatever else happens; a server frame may do more (growAhead). At the
// doubling point the new table is taken over: nothing is walked then.
//
// The build, in units of work (the step's share): the cursor built_ passes
// the old slots in index order, a unit each. A live entry is moved, hash and
// payload, to the first free slot of its walk in the new table, and the new
// slot's number, its target, goes into targets_, an array of its own. The
// old table stays the index and the slot order (look-ups, iteration,
// saves): for the slots before built_ its tags alone keep the state, and
// entryAt() follows the target for a live one's hash and payload. So nothing
// reads the bytes of an old slot the cursor has passed (a change there
// writes none either), and they are offered to the allocator's discard_,
// which gives their pages back to the kernel while the build runs.
//
// The new table starts as zero bytes, all free slots, from calloc_: a large
// block is fresh pages that the kernel clears as they are first touched, so
// no step writes a table of a hundred megabytes, and the pages are taken as
// the cursor's moves reach them (some 4 us each on a virtual machine). An
// entry's new slot lies near its old one or near it plus the old capacity,
// so those first touches come spread over the build, not at its start.
//
// Invariant: the new table holds exactly the live entries of the old slots
// before built_, each at the slot that adding them in rank order to an
// empty table of twice the capacity would give. The cursor keeps it (every
// entry placed has a lower rank than the one it places). A change behind the
// cursor keeps it too:
//   - Under linear probing, the slots that a set of entries ends up filling
//     do not depend on the order they were added in, and an entry never
//     leaves the maximal run of live slots that holds its walk's start; so
//     the entries of one maximal run are laid out by themselves, in rank
//     order, and other runs do not touch them.
//   - An entry added at an old slot behind the cursor (a free slot or a
//     tombstone reused) takes, in the new table, a slot of the run that the
//     first free slot of its walk joins to its neighbours; removing one
//     changes only the run that holds it. Either way that run is emptied and
//     its entries (with the new one, or without the one removed) are placed
//     again in rank order (replaceRun). In a table at most 3/8 full the runs
//     are a few slots long.
//   - A change at or after the cursor changes nothing built; replacing a
//     payload or a stamp moves nothing.
// Each entry's rank is found by a walk of the old table from its hash,
// for the live slot behind the cursor whose target is that entry (rankOf).
//
// At the doubling point the build completes (it has, unless the build
// started late) and the new table replaces the old, whose slot array has
// been discarded by then (all but its last 64 KiB at most) and is freed at
// once (little is left to unmap). The old tags and targets are given back a slice of kReleaseSlice
// bytes per insertion into a free slot (or per frame), so that no single
// step unmaps megabytes either.
//
// A build is given up (hashes and payloads moved back to their old slots;
// the table doubles at once at the doubling point, as a small one does)
// when memory for it cannot be had, when a loader holds the table (it reads
// slots directly), and when the table empties (clear() drops it).
//
// Memory, per old slot: the old table's 12 bytes (for 12-byte slots) and
// tag; the new table's 24 and 2 tags, taken as the cursor's two fronts
// reach them (an entry's new slot is near its old one or near it plus the
// capacity); a target. Behind the cursor the 12 go back as the 4 of the
// target come: 13 + 18 f bytes when the cursor has passed a share f, the
// peak 31 at the end, as the doubling in place (24 + 1 + 2 + 4) peaks.

#include <algorithm>

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::planGrowth() {
    const uint32_t window = capacity_ >> aheadShift_;
    const bool ahead = capacity_ >= aheadFrom_ && capacity_ < kMaxCapacity && aheadHolds_ == 0 &&
                       window > 0 && capacity_ <= SIZE_MAX / 2 / sizeof(Entry);
    aheadSpan_ = capacity_ / 2 - (ahead ? window : 0);
    densitySpan_ = retiring() ? 0 : aheadSpan_;
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::setGrowAhead(uint32_t fromCapacity, uint32_t windowShift) {
    aheadFrom_ = fromCapacity;
    aheadShift_ = windowShift < 2 ? 2 : windowShift > 31 ? 31 : windowShift;
    if (!nextTable_) {
        planGrowth();
    }
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::holdGrowAhead() {
    aheadHolds_++;
    giveUpBuild();
    planGrowth();
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::releaseGrowAhead() {
    aheadHolds_--;
    planGrowth();
}

// The work left in the build, in units.
template <typename Policy, typename AllocPolicy>
uint32_t HashTable<Policy, AllocPolicy>::buildWorkLeft() const {
    return capacity_ - built_;
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::stepAhead(uint32_t used) {
    // The insertions into free slots left before the one that doubles the
    // table, this one included: at least one, since this one does not.
    const uint32_t left = capacity_ / 2 + capacity_ / 4 + 1 - used;
    if (!nextTable_) {
        // A build that would have to do much of itself at once (the holds
        // of a loader kept it from starting in time) is no better than the
        // doubling in place; so is one there is no memory for.
        if (uint64_t(left) * 32 < capacity_ || !startBuild()) {
            aheadSpan_ = capacity_ / 2;
            densitySpan_ = retiring() ? 0 : aheadSpan_;
            return;
        }
    }
    const uint32_t work = buildWorkLeft();
    if (work != 0) {
        buildSome((work + left - 1) / left);
    }
}

template <typename Policy, typename AllocPolicy>
bool HashTable<Policy, AllocPolicy>::startBuild() {
    const uint32_t newCapacity = 2 * capacity_;
    // kFreeHash and kFreeTag are 0.
    nextTable_ = static_cast<Entry*>(this->calloc_(newCapacity, sizeof(Entry)));
    nextTags_ = static_cast<uint8_t*>(this->calloc_(newCapacity, 1));
    targets_ = static_cast<uint32_t*>(this->malloc_(size_t(capacity_) * sizeof(uint32_t)));
    if (!nextTable_ || !nextTags_ || !targets_ || !roomForRun(kFirstRunRoom)) {
        dropBuild();
        return false;
    }
    built_ = 0;
    discardedBytes_ = 0;
    aheadWork_ = true;
    return true;
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::buildSome(uint32_t units) {
    uint32_t end = capacity_ - built_ < units ? capacity_ : built_ + units;
    for (uint32_t i = built_; i < end; i++) {
        if (isLiveTag(tags_[i])) {
            moveAhead(i);
        }
    }
    built_ = end;
    discardBehind();
    if (built_ == capacity_) {
        aheadWork_ = retiring();
    }
}

// Offers the bytes of the old slots the cursor has passed, those not
// offered yet, to discard_, which takes what it can (whole pages, in pieces
// large enough to be worth a call).
template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::discardBehind() {
    const size_t passed = size_t(built_) * sizeof(Entry);
    if (passed > discardedBytes_) {
        discardedBytes_ = this->discard_(table_, discardedBytes_, passed);
    }
}

// Moves the entry of old slot `slot`, the cursor's, to the first free slot
// of its walk in the new table.
template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::moveAhead(uint32_t slot) {
    Entry* from = &table_[slot];
    const uint32_t hash = from->hash_;
    const uint32_t mask = 2 * capacity_ - 1;
    uint32_t to = hash & mask;
    while (isLiveTag(nextTags_[to])) {
        to = (to + 1) & mask;
    }
    WalkReport<Policy>::walked(((to - hash) & mask) + 1);
    nextTags_[to] = liveTag(hash);
    nextTable_[to].hash_ = hash;
    memcpy(static_cast<void*>(&nextTable_[to].t_), static_cast<const void*>(&from->t_),
           sizeof(Payload));
    targets_[slot] = to;
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::takeOverBuild() {
    buildSome(buildWorkLeft());
    // Left over from a doubling before, which no insertion since gave back.
    this->free_(retiredTargets_);
    this->free_(retiredTags_);
    // Discarded whole by the build.
    this->free_(table_);
    retiredTargets_ = targets_;
    retiredTags_ = tags_;
    retiredTargetsBytes_ = size_t(capacity_) * sizeof(uint32_t);
    retiredTagsBytes_ = capacity_;
    targets_ = nullptr;
    discardedBytes_ = 0;
    table_ = nextTable_;
    tags_ = nextTags_;
    capacity_ *= 2;
    ndeleted_ = 0;
    nextTable_ = nullptr;
    nextTags_ = nullptr;
    built_ = 0;
    this->free_(runs_);
    runs_ = nullptr;
    runRoom_ = 0;
    aheadWork_ = true;
    planGrowth();
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::giveUpBuild() {
    if (!nextTable_) {
        return;
    }
    // The old slots behind the cursor hold nothing of their own: each gets
    // its state from its tag, and a live one its entry back.
    for (uint32_t i = 0; i < built_; i++) {
        Entry* e = &table_[i];
        const uint8_t tag = tags_[i];
        if (isLiveTag(tag)) {
            memcpy(static_cast<void*>(e), static_cast<const void*>(&nextTable_[targets_[i]]),
                   sizeof(Entry));
        } else {
            e->hash_ = tag == kRemovedTag ? kRemovedHash : kFreeHash;
        }
    }
    dropBuild();
    aheadSpan_ = capacity_ / 2;
    densitySpan_ = retiring() ? 0 : aheadSpan_;
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::dropBuild() {
    this->free_(nextTable_);
    this->free_(nextTags_);
    this->free_(runs_);
    this->free_(targets_);
    nextTable_ = nullptr;
    nextTags_ = nullptr;
    runs_ = nullptr;
    targets_ = nullptr;
    runRoom_ = 0;
    built_ = 0;
    discardedBytes_ = 0;
    aheadWork_ = retiring();
}

// Makes `block`, of `bytes`, `by` bytes smaller, or frees it when that is
// all of it; returns its new size.
template <typename Policy, typename AllocPolicy>
size_t HashTable<Policy, AllocPolicy>::shrinkBlock(AllocPolicy* alloc, void** block, size_t bytes,
                                                   size_t by) {
    if (bytes > by) {
        void* smaller = alloc->realloc_(*block, bytes - by);
        if (smaller) {
            *block = smaller;
            return bytes - by;
        }
    }
    alloc->free_(*block);
    *block = nullptr;
    return 0;
}

template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::releaseSome(size_t bytes) {
    if (retiredTargets_) {
        size_t by = bytes < retiredTargetsBytes_ ? bytes : retiredTargetsBytes_;
        retiredTargetsBytes_ = shrinkBlock(this, &retiredTargets_, retiredTargetsBytes_, by);
        bytes -= by;
    }
    if (retiredTags_ && bytes > 0) {
        size_t by = bytes < retiredTagsBytes_ ? bytes : retiredTagsBytes_;
        retiredTagsBytes_ = shrinkBlock(this, &retiredTags_, retiredTagsBytes_, by);
    }
    if (!retiring()) {
        densitySpan_ = aheadSpan_;
        aheadWork_ = nextTable_ && built_ != capacity_;
    }
}

template <typename Policy, typename AllocPolicy>
bool HashTable<Policy, AllocPolicy>::growAhead(uint32_t units) {
    if (nextTable_ && built_ != capacity_) {
        buildSome(units);
    } else if (retiring()) {
        // A slice given back costs about what kReleaseUnits moves do.
        uint32_t slices = units / kReleaseUnits;
        releaseSome(size_t(slices ? slices : 1) * kReleaseSlice);
    }
    return aheadWork_;
}

// The old slot whose entry is in slot `next` of the new table: the live
// slot behind the cursor with that target (no other has it), on the old walk
// of the entry's hash (the walk passes no free slot before it).
template <typename Policy, typename AllocPolicy>
uint32_t HashTable<Policy, AllocPolicy>::rankOf(uint32_t next) const {
    const uint32_t hash = nextTable_[next].hash_;
    const uint32_t mask = capacity_ - 1;
    const uint8_t want = liveTag(hash);
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        if (tags_[i] == want && i < built_ && targets_[i] == next) {
            return i;
        }
    }
}

template <typename Policy, typename AllocPolicy>
bool HashTable<Policy, AllocPolicy>::roomForRun(uint32_t length) {
    if (length <= runRoom_) {
        return true;
    }
    uint32_t room = runRoom_ ? runRoom_ : kFirstRunRoom;
    while (room < length) {
        room *= 2;
    }
    RunEntry* runs = static_cast<RunEntry*>(this->malloc_(size_t(room) * sizeof(RunEntry)));
    if (!runs) {
        return false;
    }
    this->free_(runs_);
    runs_ = runs;
    runRoom_ = room;
    return true;
}

// Empties the `length` slots of the new table from `first` on (wrapping), a
// maximal run of live slots with, for an insertion, the free slot that the
// new entry joins to it; then places their entries again, with the new one
// of rank `newRank` and hash `newHash` (none when newRank is kNoSlot), in
// rank order, each at the first free slot of its walk, and points their old
// slots at where they went. Returns the new entry's slot in the new table.
template <typename Policy, typename AllocPolicy>
uint32_t HashTable<Policy, AllocPolicy>::replaceRun(uint32_t first, uint32_t length,
                                                    uint32_t newRank, uint32_t newHash) {
    const uint32_t mask = 2 * capacity_ - 1;
    uint32_t count = 0;
    for (uint32_t k = 0; k < length; k++) {
        uint32_t s = (first + k) & mask;
        if (!isLiveTag(nextTags_[s])) {
            continue;
        }
        runs_[count].rank = rankOf(s);
        memcpy(runs_[count].bytes, static_cast<const void*>(&nextTable_[s]), sizeof(Entry));
        nextTable_[s].hash_ = kFreeHash;
        nextTags_[s] = kFreeTag;
        count++;
    }
    if (newRank != kNoSlot) {
        runs_[count].rank = newRank;
        memcpy(runs_[count].bytes, &newHash, sizeof newHash);  // hash_ leads an Entry
        count++;
    }
    std::sort(runs_, runs_ + count,
              [](const RunEntry& a, const RunEntry& b) { return a.rank < b.rank; });
    uint32_t newAt = kNoSlot;
    for (uint32_t n = 0; n < count; n++) {
        uint32_t hash;
        memcpy(&hash, runs_[n].bytes, sizeof hash);
        uint32_t to = hash & mask;
        while (isLiveTag(nextTags_[to])) {
            to = (to + 1) & mask;
        }
        memcpy(static_cast<void*>(&nextTable_[to]), runs_[n].bytes, sizeof(Entry));
        nextTags_[to] = liveTag(hash);
        targets_[runs_[n].rank] = to;
        if (runs_[n].rank == newRank) {
            newAt = to;
        }
    }
    return newAt;
}

// The new table's slot for an entry being added at old slot `slot`, behind
// the cursor, with `hash`; `inSlot` when the build had to be given up (no
// room for the run).
template <typename Policy, typename AllocPolicy>
typename HashTable<Policy, AllocPolicy>::Payload* HashTable<Policy, AllocPolicy>::addPassed(
    uint32_t slot, uint32_t hash, Payload* inSlot) {
    const uint32_t mask = 2 * capacity_ - 1;
    const uint32_t home = hash & mask;
    if (!isLiveTag(nextTags_[home])) {
        // The usual case: a free start of the walk. The entry takes it, and
        // no other entry's walk passes it (it would have taken it), so
        // nothing else moves.
        nextTags_[home] = liveTag(hash);
        nextTable_[home].hash_ = hash;
        targets_[slot] = home;
        return &nextTable_[home].t_;
    }
    uint32_t open = home;
    while (isLiveTag(nextTags_[open])) {
        open = (open + 1) & mask;
    }
    uint32_t first;
    const uint32_t length = runOf(home, open, &first);
    if (!roomForRun(length)) {
        giveUpBuild();
        table_[slot].hash_ = hash;
        return inSlot;
    }
    return &nextTable_[replaceRun(first, length, slot, hash)].t_;
}

// The length of the slots of the new table from `from` back to the first of
// its run of live slots (*first), and from `to` on to the last of its run.
template <typename Policy, typename AllocPolicy>
uint32_t HashTable<Policy, AllocPolicy>::runOf(uint32_t from, uint32_t to, uint32_t* first) const {
    const uint32_t mask = 2 * capacity_ - 1;
    *first = from;
    while (isLiveTag(nextTags_[(*first - 1) & mask])) {
        *first = (*first - 1) & mask;
    }
    uint32_t last = to;
    while (isLiveTag(nextTags_[(last + 1) & mask])) {
        last = (last + 1) & mask;
    }
    return ((last - *first) & mask) + 1;
}

// Destroys the payload of the live old slot `slot`, behind the cursor, and
// lays out again the run of the new table that held it. The old slot is a
// tombstone afterwards.
template <typename Policy, typename AllocPolicy>
void HashTable<Policy, AllocPolicy>::removeBehind(uint32_t slot) {
    const uint32_t mask = 2 * capacity_ - 1;
    const uint32_t at = targets_[slot];
    // The last slot of its run: no other entry's walk passes it (it would
    // have gone on to the free slot after it), so nothing else moves.
    const bool last = !isLiveTag(nextTags_[(at + 1) & mask]);
    uint32_t first = at, length = 1;
    if (!last) {
        length = runOf(at, at, &first);
        if (!roomForRun(length)) {
            giveUpBuild();
            table_[slot].t_.~Payload();
            table_[slot].hash_ = kRemovedHash;
            return;
        }
    }
    nextTable_[at].t_.~Payload();
    nextTable_[at].hash_ = kFreeHash;
    nextTags_[at] = kFreeTag;
    if (!last) {
        // A tombstone before the run is laid out, so that no rank is found
        // here.
        tags_[slot] = kRemovedTag;
        replaceRun(first, length, kNoSlot, 0);
    }
}

#endif
