#ifndef COFRIN_CONTAINERS_HASHMAP_H
#define COFRIN_CONTAINERS_HASHMAP_H

#include "ByteMovable.h"
#include "HashTable.h"
#include "TableLoader.h"

// What a live slot of a HashMap<K, V> holds: the key and its payload. A map
// whose K and V have a more compact form specializes MapEntryFor (the
// vault's map keeps its key and value in one block, VaultMap.h); every form
// offers the constructor from a key's bytes, `storedKey()` for the key
// policy and `assign(const V&)`.
template <typename K, typename V>
struct MapEntry {
    static constexpr bool kByteMovable = IsByteMovable<K>::value && IsByteMovable<V>::value;

    K key;
    V value;

    MapEntry(const char* chars, size_t length) : key(chars, length), value() {}
    MapEntry(MapEntry&& other) = default;

    const K& storedKey() const { return key; }
    void assign(const V& v) { value = v; }
};

template <typename K, typename V>
struct MapEntryFor {
    typedef MapEntry<K, V> Type;
};

// A map from K to V on top of HashTable: a live slot holds a MapEntry.
// `KeyPolicy` hashes look-up keys and matches them against stored keys.
template <typename K, typename V, typename KeyPolicy, typename AllocPolicy>
class HashMap : private AllocPolicy {
public:
    typedef typename MapEntryFor<K, V>::Type Entry;

    struct Policy {
        typedef Entry Payload;
        template <typename Lookup>
        static uint32_t hash(const Lookup& l) {
            return KeyPolicy::hash(l);
        }
        template <typename Lookup>
        static bool matches(const Lookup& l, const Entry& e) {
            return KeyPolicy::matches(l, e.storedKey());
        }
        // Tells the key policy of the table's walks when it asks to be told
        // (HashTable.h: walked); nothing otherwise.
        static void walked(uint32_t slots) { WalkReport<KeyPolicy>::walked(slots); }
    };

    typedef HashTable<Policy, AllocPolicy> Table;
    typedef typename Table::Result Result;
    typedef typename Table::Insert Insert;
    typedef typename Table::iterator iterator;

    bool init(uint32_t capacity = Table::kMinCapacity) { return table_.init(capacity); }

    // Inlined whatever the caller's size, like the walks they wrap: a call
    // here costs more than the walk of a slot or two.
    template <typename Lookup>
    __attribute__((always_inline)) Result find(const Lookup& l) const {
        return table_.lookup(l);
    }
    template <typename Lookup>
    __attribute__((always_inline)) Insert findForAdd(const Lookup& l) const {
        return table_.lookupForAdd(l);
    }

    // Adds a new entry, made from `args` (the key's bytes and length, and
    // whatever else the entry's constructor takes), at the point `i` that
    // findForAdd gave for the same key on the unchanged map.
    template <typename... Args>
    bool add(Insert& i, Args&&... args) {
        return table_.add(i, std::forward<Args>(args)...);
    }

    void remove(Result& r) { table_.remove(r); }

    // findForAdd and add for a load of many entries in a row, which give
    // every entry the slot those of the map would (TableLoader.h). While it
    // is in use, the map is changed through it only.
    class Loader {
    public:
        explicit Loader(HashMap& map) : loader_(map.table_) {}
        template <typename Lookup>
        __attribute__((always_inline)) Insert findForAdd(const Lookup& l) {
            return loader_.lookupForAdd(l);
        }
        template <typename... Args>
        bool add(Insert& i, Args&&... args) {
            return loader_.add(i, std::forward<Args>(args)...);
        }

    private:
        TableLoader<Policy, AllocPolicy> loader_;
    };

    template <typename Lookup>
    void prefetch(const Lookup& l) const {
        table_.prefetch(l);
    }
    void clear() { table_.clear(); }
    void swap(HashMap& other) { table_.swap(other.table_); }
    void removeRange(uint32_t from, uint32_t to) { table_.removeRange(from, to); }
    bool releaseEmpty() { return table_.releaseEmpty(); }
    iterator iter() { return table_.iter(); }
    uint32_t elements() const { return table_.elements(); }
    const Table& table() const { return table_; }
    // Growth ahead (HashTable.h): whether there is work a frame could do,
    // and up to `units` of it (true while more remains).
    bool hasGrowthWork() const { return table_.hasGrowthWork(); }
    bool growAhead(uint32_t units) { return table_.growAhead(units); }

private:
    Table table_;
};

#endif
