#ifndef COFRIN_CONTAINERS_HASHTABLE_H
#define COFRIN_CONTAINERS_HASHTABLE_H

#include <new>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <utility>

#include "ByteMovable.h"
#include "Prefetch.h"

// An open-addressing hash table with linear probing.
//
// Every slot starts with a 32-bit word that is both its state and, when the
// slot is live, the full hash of its key:
//
//     hash_ == 0   free     never held anything since the table was made
//     hash_ == 1   removed  held an entry that was removed (a tombstone)
//     hash_ >= 2   live     holds an entry; the value is its key's hash
//
// Key hashes are therefore never 0 or 1 (the key policy maps them to 2 and 3).
//
// The probe walk of a hash h in a table of c slots is h & (c-1), then each
// following slot, wrapping from c-1 to 0.
//
// Beside the slots lies one tag byte per slot, a compact copy of the same
// state that a probe walk reads instead of the slots (a look-up of an absent
// key then reads no slot at all, and the tags of a large table stay in the
// cache where its slots do not):
//
//     tag == 0     free
//     tag == 2     removed
//     tag odd      live; the top byte of the hash with its lowest bit set
//
// A slot is read only when its tag matches the key's; the stored hash is
// then compared in full before the key.
//
// Invariants:
//   - tags_[i] == tagOf(table_[i].hash_) for every slot i (but for the slots
//     a build has passed, whose state the tag alone keeps: below).
//   - live + removed + free == capacity_, and nelements_ / ndeleted_ count
//     exactly the live / removed slots. capacity_ is a power of two >= 16.
//   - Every live entry lies on the probe walk of its hash with no free slot
//     between the walk's start and the entry. A removed slot keeps this true
//     for the entries behind it, which is why removal leaves a tombstone
//     instead of freeing the slot.
//   - No two live slots hold equal keys.
//   - At least one slot is free, so every probe walk ends. The density rule
//     guarantees it: before a new entry takes a free slot, a table whose used
//     slots (live + removed) exceed three quarters of it doubles, so at most
//     3/4 * c + 1 slots are ever used.
//
// The density rule runs only when an insertion takes a free slot; reusing a
// tombstone, removing and clearing never resize. Because the slot order is
// the record order of the vault file, every step that can move an entry
// (which slot an insertion takes, how a resize re-places entries) is fixed.
//
// `Policy` supplies the stored type (`Payload`) and, for any look-up key type,
// `hash(lookup)` and `matches(lookup, payload)`.
//
// A policy may also define `static void walked(uint32_t slots)`; it is then
// told how many slots each walk that places an entry read (lookupForAdd's,
// and those of add after a resize and of the resize itself), so that a test
// can bound them. Other policies pay nothing for it (WalkReport, below).
//
// A load of many entries in a row goes through a TableLoader (TableLoader.h),
// which gives every entry the slot lookupForAdd and add would give it without
// walking the long runs of live slots that some orders of arrival make.
//
// A large table does not double in one step: as it nears the doubling point
// it builds the doubled table beside itself, a slice per insertion and per
// server frame, and at the doubling point takes it over, laid out exactly as
// the doubling would lay it out (HashTableGrowth.h, which states how). While
// it builds, this table stays the index and the slot order; the entries of
// the old slots the build has passed live in the new table (their old slots'
// bytes given back), and every access to a slot's hash or payload goes
// through entryAt() or payloadAt(), which find them there.
template <typename Policy, typename AllocPolicy>
class TableLoader;

// The table size from which growth ahead runs, and how early it starts: a
// build begins when the used slots reach the doubling point less capacity >>
// windowShift (at least 2). The defaults are measured (HashTableGrowth.h);
// tests set others, so that builds happen at small sizes. A table takes the
// setting when it is made; HashTable::setGrowAhead changes one table's.
struct GrowAheadSetting {
    uint32_t fromCapacity;
    uint32_t windowShift;
};
const uint32_t kGrowAheadNever = 0xFFFFFFFFu;
inline GrowAheadSetting g_GrowAheadDefault = {1u << 14, 4};

// Policy::walked(slots) when the policy has it, else nothing.
template <typename Policy, typename = void>
struct WalkReport {
    static void walked(uint32_t) {}
};
template <typename Policy>
struct WalkReport<Policy, decltype(Policy::walked(0u), void())> {
    static void walked(uint32_t slots) { Policy::walked(slots); }
};

template <typename Policy, typename AllocPolicy>
class HashTable : private AllocPolicy {
public:
    typedef typename Policy::Payload Payload;
    // doubleInPlace grows the slot array with realloc, which moves the live
    // payloads by their bytes.
    static_assert(IsByteMovable<Payload>::value, "payloads must survive a move by realloc");

    static const uint32_t kMinCapacity = 16;
    static const uint32_t kMaxCapacity = 0x5555555;

    static const uint32_t kFreeHash = 0;
    static const uint32_t kRemovedHash = 1;
    static const uint8_t kFreeTag = 0;
    static const uint8_t kRemovedTag = 2;

    // The tag of a live slot holding `hash`.
    static uint8_t liveTag(uint32_t hash) { return static_cast<uint8_t>(hash >> 24 | 1); }
    static bool isLiveTag(uint8_t tag) { return tag & 1; }
    // The tag of any slot holding `hash`.
    static uint8_t tagOf(uint32_t hash) {
        if (hash == kFreeHash) {
            return kFreeTag;
        }
        return hash == kRemovedHash ? kRemovedTag : liveTag(hash);
    }

    struct Entry {
        uint32_t hash_;
        Payload t_;  // constructed only while the slot is live

        bool isRemoved() const { return hash_ == kRemovedHash; }
        bool isLive() const { return hash_ > kRemovedHash; }
    };

    // The slot a look-up ended on; found() when it holds the key. Whether it
    // does is carried rather than read back, so a look-up that found nothing
    // never touches the slot; add() and remove() keep it up to date.
    //
    // The payload's place is carried too (payloadAt: in the slot, or in the
    // table a build makes); it stays valid until the table next changes.
    class Result {
    public:
        Result() : entry_(nullptr), payload_(nullptr), found_(false) {}
        Result(Entry* entry, Payload* payload, bool found)
            : entry_(entry), payload_(payload), found_(found) {}
        bool found() const { return found_; }
        Payload& operator*() const { return *payload_; }
        Payload* operator->() const { return payload_; }

    protected:
        friend class HashTable;
        Entry* entry_;
        Payload* payload_;
        bool found_;
    };

    // A look-up that also remembers where its key would go.
    class Insert : public Result {
    public:
        Insert(Entry* entry, Payload* payload, bool found, uint32_t hash)
            : Result(entry, payload, found), hash_(hash) {}

    private:
        friend class HashTable;
        uint32_t hash_;
    };

    // Walks the live slots in index order. erase() removes the current entry;
    // since removal never moves anything, next() carries on correctly.
    class iterator {
    public:
        explicit iterator(HashTable* table) : table_(table), i_(0), end_(table->capacity_) {
            skipToLive();
        }
        bool empty() const { return i_ == end_; }
        void next() {
            ++i_;
            skipToLive();
        }
        void erase() { table_->removeEntry(i_); }
        Payload& operator*() const { return *table_->payloadAt(i_); }
        Payload* operator->() const { return table_->payloadAt(i_); }

    private:
        void skipToLive() {
            while (i_ != end_ && !isLiveTag(table_->tags_[i_])) {
                ++i_;
            }
        }
        HashTable* table_;
        uint32_t i_;
        uint32_t end_;
    };

    HashTable()
        : capacity_(0),
          nelements_(0),
          ndeleted_(0),
          table_(nullptr),
          tags_(nullptr),
          minCapacity_(kMinCapacity),
          densitySpan_(0),
          nextTable_(nullptr),
          nextTags_(nullptr),
          built_(0),
          runs_(nullptr),
          runRoom_(0),
          targets_(nullptr),
          discardedBytes_(0),
          retiredTargets_(nullptr),
          retiredTags_(nullptr),
          retiredTargetsBytes_(0),
          retiredTagsBytes_(0),
          aheadSpan_(0),
          aheadWork_(false),
          aheadFrom_(g_GrowAheadDefault.fromCapacity),
          aheadShift_(g_GrowAheadDefault.windowShift),
          aheadHolds_(0) {}
    ~HashTable() {
        if (table_) {
            destroyLive();
            dropBuild();
            this->free_(table_);
            this->free_(tags_);
        }
        this->free_(retiredTargets_);
        this->free_(retiredTags_);
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // Allocates the initial slot array; false when the allocator has none.
    bool init(uint32_t capacity = kMinCapacity) {
        if (!createTable(capacity, &table_, &tags_)) {
            return false;
        }
        capacity_ = capacity;
        planGrowth();
        return true;
    }

    // The walk as in lookupForAdd (below).
    template <typename Lookup>
    __attribute__((always_inline)) Result lookup(const Lookup& key) const {
        uint32_t hash = Policy::hash(key);
        uint32_t mask = capacity_ - 1;
        uint8_t want = liveTag(hash);
        for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
            uint8_t tag = tags_[i];
            if (tag == want) {
                Entry* e = &table_[i];
                if (holdsHash(i, hash, &e) && Policy::matches(key, e->t_)) {
                    return Result(&table_[i], &e->t_, true);
                }
            } else if (tag == kFreeTag) {
                return Result(&table_[i], nullptr, false);
            }
        }
    }

    // Like lookup, but when the key is absent the result names the first
    // tombstone met on the walk or, when there was none, the free slot that
    // ended it.
    //
    // The walk reads tags; a key's tag is never that of a free or removed
    // slot, so a slot it passes costs two comparisons.
    template <typename Lookup>
    __attribute__((always_inline)) Insert lookupForAdd(const Lookup& key) const {
        uint32_t hash = Policy::hash(key);
        uint32_t mask = capacity_ - 1;
        uint8_t want = liveTag(hash);
        uint32_t firstRemoved = kNoSlot;
        const uint32_t start = hash & mask;
        for (uint32_t i = start;; i = (i + 1) & mask) {
            uint8_t tag = tags_[i];
            if (tag == want) {
                Entry* e = &table_[i];
                if (holdsHash(i, hash, &e) && Policy::matches(key, e->t_)) {
                    WalkReport<Policy>::walked(((i - start) & mask) + 1);
                    return Insert(&table_[i], &e->t_, true, hash);
                }
            } else if (!isLiveTag(tag)) {
                if (tag == kFreeTag) {
                    WalkReport<Policy>::walked(((i - start) & mask) + 1);
                    return Insert(&table_[firstRemoved != kNoSlot ? firstRemoved : i], nullptr,
                                  false, hash);
                }
                if (firstRemoved == kNoSlot) {
                    firstRemoved = i;
                }
            }
        }
    }

    // Makes the slot of `i` live and constructs its payload from `args`. The
    // density rule is applied first, before the new entry is counted, and only
    // when the slot is free; a resize moves `i` to the key's slot in the new
    // table. False (and nothing changed) only when a resize failed.
    template <typename... Args>
    bool add(Insert& i, Args&&... args) {
        uint32_t slot = slotOf(i);
        if (tags_[slot] == kRemovedTag) {
            ndeleted_--;
        } else {
            if (nelements_ == kMaxCapacity) {
                this->reportOutOfMemory();
                return false;
            }
            uint32_t before = capacity_;
            if (!checkDensity()) {
                return false;
            }
            if (capacity_ != before) {
                i.entry_ = firstUnused(i.hash_);
                slot = slotOf(i);
            }
        }
        // A slot the build has passed gets its hash and payload in the new
        // table; the slot is made live afterwards, so that the build's
        // look-ups of the entries it re-places there do not take it for one
        // of them.
        Payload* at = &i.entry_->t_;
        if (__builtin_expect(slot < built_, 0)) {
            at = addPassed(slot, i.hash_, at);
        } else {
            i.entry_->hash_ = i.hash_;
        }
        nelements_++;
        tags_[slot] = liveTag(i.hash_);
        new (at) Payload(std::forward<Args>(args)...);
        i.payload_ = at;
        i.found_ = true;
        return true;
    }

    void remove(Result& r) {
        removeEntry(slotOf(r));
        r.found_ = false;
    }

    // Starts loading the first tag and slot a look-up of `key` reads, for a
    // caller with other work to do first (a vault writes its journal record):
    // the cache misses then overlap that work. Changes nothing.
    template <typename Lookup>
    void prefetch(const Lookup& key) const {
        uint32_t i = Policy::hash(key) & (capacity_ - 1);
        PrefetchLine(&tags_[i]);
        PrefetchLine(&table_[i]);
    }

    // Releases every entry and frees every slot, tombstones too; the
    // capacity stays, so later additions shrink it one halving at a time.
    void clear() {
        destroyLive();
        dropBuild();
        for (Entry* e = table_; e != table_ + capacity_; ++e) {
            e->hash_ = kFreeHash;
        }
        memset(tags_, kFreeTag, capacity_);
        nelements_ = 0;
        ndeleted_ = 0;
        planGrowth();
    }

    iterator iter() { return iterator(this); }

    // Removes the live entries of slots [from, to), leaving tombstones: for
    // a table let go a slice at a time, whose entries cost a cache miss each
    // to destroy.
    void removeRange(uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to && i < capacity_; i++) {
            if (isLiveTag(tags_[i])) {
                removeEntry(i);
            }
        }
    }

    // Gives an empty table's slot arrays back and starts anew with the
    // smallest; false (nothing done) when an entry is live or no room is
    // left for the small arrays.
    bool releaseEmpty() {
        Entry* table;
        uint8_t* tags;
        if (nelements_ != 0 || !createTable(kMinCapacity, &table, &tags)) {
            return false;
        }
        dropBuild();  // nothing live: nothing to move back
        this->free_(table_);
        this->free_(tags_);
        table_ = table;
        tags_ = tags;
        capacity_ = kMinCapacity;
        ndeleted_ = 0;
        planGrowth();
        return true;
    }

    // Exchanges the slots of two tables, for a caller that builds a table
    // anew beside the one it replaces. Nothing moves.
    void swap(HashTable& other) {
        std::swap(capacity_, other.capacity_);
        std::swap(nelements_, other.nelements_);
        std::swap(ndeleted_, other.ndeleted_);
        std::swap(table_, other.table_);
        std::swap(tags_, other.tags_);
        std::swap(minCapacity_, other.minCapacity_);
        std::swap(densitySpan_, other.densitySpan_);
        std::swap(nextTable_, other.nextTable_);
        std::swap(nextTags_, other.nextTags_);
        std::swap(built_, other.built_);
        std::swap(runs_, other.runs_);
        std::swap(runRoom_, other.runRoom_);
        std::swap(targets_, other.targets_);
        std::swap(discardedBytes_, other.discardedBytes_);
        std::swap(retiredTargets_, other.retiredTargets_);
        std::swap(retiredTags_, other.retiredTags_);
        std::swap(retiredTargetsBytes_, other.retiredTargetsBytes_);
        std::swap(retiredTagsBytes_, other.retiredTagsBytes_);
        std::swap(aheadSpan_, other.aheadSpan_);
        std::swap(aheadWork_, other.aheadWork_);
        std::swap(aheadFrom_, other.aheadFrom_);
        std::swap(aheadShift_, other.aheadShift_);
        std::swap(aheadHolds_, other.aheadHolds_);
    }

    // Growth ahead (HashTableGrowth.h). Whether a doubled table is being
    // built; whether there is work a server frame could do (a build not yet
    // complete, or the slot arrays a doubling left being given back); that
    // work, up to `units` of it (an old slot moved, or a slice of memory
    // cleared or given back), true while more remains.
    bool growingAhead() const { return nextTable_ != nullptr; }
    bool hasGrowthWork() const { return aheadWork_; }
    bool growAhead(uint32_t units);
    void setGrowAhead(uint32_t fromCapacity, uint32_t windowShift);
    // While held, no build runs, and one in progress is given up (its
    // entries moved back): for a loader, which reads the slots directly.
    void holdGrowAhead();
    void releaseGrowAhead();
    // The bytes the slot arrays hold in memory. Those of a build are taken
    // as its cursor passes the old slots (the new table's pages as its two
    // fronts reach them, and a target each), and the old slots' given back
    // behind it (HashTableGrowth.h): counted so, as the pages go.
    size_t slotBytes() const {
        size_t bytes = size_t(capacity_) * (sizeof(Entry) + 1);
        if (nextTable_) {
            bytes +=
                size_t(built_) * (2 * (sizeof(Entry) + 1) + sizeof(uint32_t)) - discardedBytes_;
        }
        return bytes + retiredTargetsBytes_ + retiredTagsBytes_;
    }

    // Read-only view of the layout, for tests and tools.
    uint32_t capacity() const { return capacity_; }
    uint32_t elements() const { return nelements_; }
    uint32_t deleted() const { return ndeleted_; }
    uint32_t slotHash(uint32_t index) const {
        if (index < built_) {
            uint8_t tag = tags_[index];
            return isLiveTag(tag)       ? entryAt(index)->hash_
                   : tag == kRemovedTag ? kRemovedHash
                                        : kFreeHash;
        }
        return table_[index].hash_;
    }
    uint8_t slotTag(uint32_t index) const { return tags_[index]; }
    const Payload* slotPayload(uint32_t index) const {
        return isLiveTag(tags_[index]) ? payloadAt(index) : nullptr;
    }

private:
    // No slot index is this large.
    static const uint32_t kNoSlot = 0xFFFFFFFFu;
    // Growth ahead's units (HashTableGrowth.h): an old slot moved, or
    // kReleaseSlice bytes given back, which costs about kReleaseUnits moves
    // (some 20 us: the kernel frees 16 pages). A slice is what one insertion
    // gives back: a caller that reads its clock every few insertions (a
    // frame's budget) must not find several milliseconds gone.
    static const size_t kReleaseSlice = 64u << 10;
    static const uint32_t kReleaseUnits = 512;
    // The room for a run's entries a build starts with; it grows as needed.
    static const uint32_t kFirstRunRoom = 64;

    // A loader places entries by this table's rules, and reads its slots.
    friend class TableLoader<Policy, AllocPolicy>;

    uint32_t slotOf(const Result& r) const { return static_cast<uint32_t>(r.entry_ - table_); }

    // Whether the live slot `i`, whose entry is *e (the slot), holds
    // `hash`; when a build has passed the slot, *e becomes its entry in the
    // new table. The slot's own hash is compared first, as it is all but
    // always the one: behind the cursor those bytes may be stale or given
    // back (read as zeros), and are read but never trusted there.
    __attribute__((always_inline)) bool holdsHash(uint32_t i, uint32_t hash, Entry** e) const {
        if (__builtin_expect((*e)->hash_ == hash && i >= built_, 1)) {
            return true;
        }
        if (i >= built_) {
            return false;
        }
        *e = &nextTable_[targets_[i]];
        return (*e)->hash_ == hash;
    }

    // Where the hash and payload of the live slot `i` are: in the slot, or,
    // once a build has passed the slot, in the new table at the slot's
    // target. No build: built_ is 0, and this is one comparison that always
    // fails.
    __attribute__((always_inline)) Entry* entryAt(uint32_t i) const {
        if (__builtin_expect(i < built_, 0)) {
            return &nextTable_[targets_[i]];
        }
        return &table_[i];
    }
    __attribute__((always_inline)) Payload* payloadAt(uint32_t i) const { return &entryAt(i)->t_; }

    // A slot array and its tags, all free; false (nothing allocated, both
    // null) when the allocator has no room.
    bool createTable(uint32_t capacity, Entry** table, uint8_t** tags) {
        if (capacity > SIZE_MAX / sizeof(Entry)) {
            return false;
        }
        *table = static_cast<Entry*>(this->malloc_(size_t(capacity) * sizeof(Entry)));
        *tags = static_cast<uint8_t*>(this->malloc_(capacity));
        if (!*table || !*tags) {
            // init() passes the table's own fields: they must not be left
            // naming freed blocks, which the destructor would free again.
            this->free_(*table);
            this->free_(*tags);
            *table = nullptr;
            *tags = nullptr;
            return false;
        }
        for (uint32_t n = 0; n < capacity; n++) {
            (*table)[n].hash_ = kFreeHash;
        }
        memset(*tags, kFreeTag, capacity);
        return true;
    }

    void destroyLive() {
        for (uint32_t i = 0; i < capacity_; i++) {
            if (isLiveTag(tags_[i])) {
                payloadAt(i)->~Payload();
            }
        }
    }

    void removeEntry(uint32_t slot) {
        Entry* e = &table_[slot];
        if (slot < built_) {
            removeBehind(slot);
        } else {
            e->t_.~Payload();
            e->hash_ = kRemovedHash;
        }
        tags_[slot] = kRemovedTag;
        nelements_--;
        ndeleted_++;
    }

    // The first free or removed slot on the walk of `hash`.
    Entry* firstUnused(uint32_t hash) const {
        uint32_t mask = capacity_ - 1;
        for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
            if (!isLiveTag(tags_[i])) {
                WalkReport<Policy>::walked(((i - hash) & mask) + 1);
                return &table_[i];
            }
        }
    }

    bool underloaded() const {
        return capacity_ > kMinCapacity && nelements_ + ndeleted_ < capacity_ / 4;
    }
    bool overloaded() const { return nelements_ + ndeleted_ > capacity_ / 2 + capacity_ / 4; }

    bool checkDensity() {
        // One unsigned comparison tells whether any rule may apply: the used
        // count minus a quarter wraps around when it is below that, and
        // densitySpan_ ends the range where none does, at three quarters
        // or where growth ahead begins (planGrowth).
        uint32_t used = nelements_ + ndeleted_;
        uint32_t quarter = capacity_ / 4;
        if (used - quarter <= densitySpan_) {
            return true;
        }
        return applyDensity(used);
    }

    __attribute__((noinline)) bool applyDensity(uint32_t used) {
        if (retiring()) {
            releaseSome(kReleaseSlice);
        }
        if (underloaded()) {
            giveUpBuild();
            return shrink();
        }
        if (overloaded()) {
            return grow();
        }
        if (used >= capacity_ / 4 && used - capacity_ / 4 > aheadSpan_) {
            stepAhead(used);
        }
        return true;
    }

    bool shrink() {
        if (capacity_ / 2 < minCapacity_) {
            return true;
        }
        return changeCapacity(capacity_ / 2);
    }

    bool grow() {
        if (nextTable_) {
            takeOverBuild();
            return true;
        }
        if (capacity_ >= kMaxCapacity) {
            this->reportOutOfMemory();
            return false;
        }
        return doubleInPlace();
    }

    // Growth ahead: HashTableGrowth.h. Out of line, so that the common
    // paths that call them stay small enough to be inlined into theirs.
    void planGrowth();
    uint32_t buildWorkLeft() const;
    __attribute__((noinline)) void stepAhead(uint32_t used);
    bool startBuild();
    void buildSome(uint32_t slots);
    void moveAhead(uint32_t slot);
    __attribute__((noinline)) void takeOverBuild();
    __attribute__((noinline)) void giveUpBuild();
    void dropBuild();
    bool retiring() const { return retiredTargets_ || retiredTags_; }
    __attribute__((noinline)) void releaseSome(size_t bytes);
    void discardBehind();
    static size_t shrinkBlock(AllocPolicy* alloc, void** block, size_t bytes, size_t by);
    // Where add() puts the payload of an entry at an old slot the build has
    // passed: in the new table, or in the old slot, `inSlot`, when the build
    // had to be given up.
    __attribute__((noinline)) Payload* addPassed(uint32_t slot, uint32_t hash, Payload* inSlot);
    __attribute__((noinline)) void removeBehind(uint32_t slot);
    uint32_t rankOf(uint32_t next) const;
    bool roomForRun(uint32_t length);
    uint32_t runOf(uint32_t from, uint32_t to, uint32_t* first) const;
    uint32_t replaceRun(uint32_t first, uint32_t length, uint32_t newRank, uint32_t newHash);

    // Re-places every live entry, visiting the old slots in index order, at
    // the first free slot of its walk in the new table. Entries are moved,
    // not copied, and their stored hashes are reused. Tombstones are dropped.
    bool changeCapacity(uint32_t newCapacity) {
        Entry* newTable;
        uint8_t* newTags;
        if (!createTable(newCapacity, &newTable, &newTags)) {
            this->reportOutOfMemory();
            return false;
        }
        Entry* oldTable = table_;
        uint8_t* oldTags = tags_;
        uint32_t oldCapacity = capacity_;
        table_ = newTable;
        tags_ = newTags;
        capacity_ = newCapacity;
        ndeleted_ = 0;
        for (Entry* src = oldTable; src != oldTable + oldCapacity; ++src) {
            if (src->isLive()) {
                Entry* dst = firstUnused(src->hash_);
                tags_[dst - table_] = liveTag(src->hash_);
                dst->hash_ = src->hash_;
                new (&dst->t_) Payload(std::move(src->t_));
                src->t_.~Payload();
            }
        }
        this->free_(oldTable);
        this->free_(oldTags);
        planGrowth();
        return true;
    }

    // changeCapacity(2 * capacity_) without a second table: the same layout,
    // reached inside the one slot array, which grows where it lies. So the
    // largest table is never held beside the one before it; what is held
    // besides is one slot number per old slot and the new table's tags.
    //
    // First every live entry's slot in the doubled table is worked out, in
    // old index order, each taking the first slot of its walk not yet taken:
    // exactly where changeCapacity would put it. Marking a slot taken writes
    // its tag, so the marks are the new table's tags (tombstones are dropped,
    // so nothing else is live there). Then the array is grown, and
    // each entry is moved to its slot; an entry still waiting in that slot is
    // picked up and carried on to its own, until a cycle ends in a slot that
    // nothing waits in. Entries move by their bytes, as realloc moves them.
    bool doubleInPlace() {
        const uint32_t oldCapacity = capacity_;
        const uint32_t newCapacity = oldCapacity * 2;
        // No slot index is this large. kVacant: the old slot held no live
        // entry (a tombstone there is dropped when the second pass reaches
        // it, unless an entry has been placed there by then); kMoved: the
        // slot's entry was carried off and the one now there is in place.
        const uint32_t kVacant = 0xFFFFFFFFu;  // what a memset to 0xff gives
        const uint32_t kMoved = 0xFFFFFFFEu;
        if (newCapacity > SIZE_MAX / sizeof(Entry)) {
            this->reportOutOfMemory();
            return false;
        }
        uint32_t* target = static_cast<uint32_t*>(this->malloc_(oldCapacity * sizeof(uint32_t)));
        uint8_t* taken = static_cast<uint8_t*>(this->malloc_(newCapacity));
        if (!target || !taken) {
            this->free_(target);
            this->free_(taken);
            this->reportOutOfMemory();
            return false;
        }
        memset(taken, kFreeTag, newCapacity);
        memset(target, 0xff, oldCapacity * sizeof(uint32_t));
        const uint32_t mask = newCapacity - 1;
        for (uint32_t i = 0; i < oldCapacity; i++) {
            if (!table_[i].isLive()) {
                continue;
            }
            uint32_t s = table_[i].hash_ & mask;
            while (taken[s] != kFreeTag) {
                s = (s + 1) & mask;
            }
            WalkReport<Policy>::walked(((s - table_[i].hash_) & mask) + 1);
            taken[s] = liveTag(table_[i].hash_);
            target[i] = s;
        }

        Entry* table = static_cast<Entry*>(this->realloc_(table_, newCapacity * sizeof(Entry)));
        if (!table) {
            this->free_(target);
            this->free_(taken);
            this->reportOutOfMemory();
            return false;
        }
        this->free_(tags_);
        tags_ = taken;
        table_ = table;
        capacity_ = newCapacity;
        ndeleted_ = 0;
        // kFreeHash is 0: the new half is all free slots.
        memset(static_cast<void*>(table + oldCapacity), 0,
               size_t(newCapacity - oldCapacity) * sizeof(Entry));

        // Since no two entries share a target, an entry waits in a target
        // slot exactly when that slot is live: an entry placed there or one
        // that stays there would be no other entry's target, and a slot an
        // entry has left is free.
        for (uint32_t i = 0; i < oldCapacity; i++) {
            uint32_t to = target[i];
            if (to >= kMoved || to == i) {
                if (to == kVacant && table[i].isRemoved()) {
                    table[i].hash_ = kFreeHash;  // tombstones are dropped
                }
                continue;
            }
            if (!table[to].isLive()) {
                // Nothing waits there: the usual case, one move.
                memcpy(static_cast<void*>(&table[to]), &table[i], sizeof(Entry));
                table[i].hash_ = kFreeHash;
                continue;
            }
            alignas(Entry) unsigned char carried[sizeof(Entry)];
            alignas(Entry) unsigned char waiting[sizeof(Entry)];
            memcpy(carried, static_cast<void*>(&table[i]), sizeof(Entry));
            table[i].hash_ = kFreeHash;
            for (;;) {
                void* dst = &table[to];
                if (!table[to].isLive()) {
                    memcpy(dst, carried, sizeof(Entry));
                    break;
                }
                // The entry waiting here is carried on; the pass must not
                // move the one that takes its place when it reaches it.
                uint32_t next = target[to];
                target[to] = kMoved;
                memcpy(waiting, dst, sizeof(Entry));
                memcpy(dst, carried, sizeof(Entry));
                memcpy(carried, waiting, sizeof(Entry));
                to = next;
            }
        }
        this->free_(target);
        planGrowth();
        return true;
    }

    // An entry of a run of the new table being laid out anew: the old slot
    // it belongs to, and its bytes.
    struct RunEntry {
        uint32_t rank;
        alignas(Entry) unsigned char bytes[sizeof(Entry)];
    };

    uint32_t capacity_;
    uint32_t nelements_;
    uint32_t ndeleted_;
    Entry* table_;
    uint8_t* tags_;  // capacity_ bytes, one per slot
    uint32_t minCapacity_;
    // checkDensity's fast range (planGrowth).
    uint32_t densitySpan_;
    // A build (HashTableGrowth.h): the doubled table and its tags, null when
    // none; old slots [0, built_) have been through it (0 when none); room
    // for runRoom_ entries of a run.
    Entry* nextTable_;
    uint8_t* nextTags_;
    uint32_t built_;
    RunEntry* runs_;
    uint32_t runRoom_;
    // The target of each old slot the build has passed: where its entry is
    // in the new table (read for live slots only); capacity_ of them.
    uint32_t* targets_;
    // The leading bytes of table_ handed to discard_, none of them before
    // built_'s slot.
    size_t discardedBytes_;
    // The old tags and targets a doubling by a build left, given back a
    // slice at a time (their sizes now); null when none.
    void* retiredTargets_;
    void* retiredTags_;
    size_t retiredTargetsBytes_;
    size_t retiredTagsBytes_;
    // Where growth ahead begins at this capacity, as densitySpan_ puts it;
    // densitySpan_ is that, or 0 while memory is being given back, so that
    // every insertion of a free slot gives back a slice.
    uint32_t aheadSpan_;
    // hasGrowthWork().
    bool aheadWork_;
    // This table's GrowAheadSetting, and the holds that keep builds off.
    uint32_t aheadFrom_;
    uint32_t aheadShift_;
    uint32_t aheadHolds_;
};

#include "HashTableGrowth.h"

#endif
