#ifndef COFRIN_CONTAINERS_HASHMAP_H
#define COFRIN_CONTAINERS_HASHMAP_H

#include "ByteMovable.h"
#include "HashTable.h"

// A map from K to V on top of HashTable: a live slot holds an Entry, the key
// and its payload. `KeyPolicy` hashes look-up keys and matches them against
// stored keys.
template <typename K, typename V, typename KeyPolicy, typename AllocPolicy>
class HashMap : private AllocPolicy {
public:
    struct Entry {
        static constexpr bool kByteMovable = IsByteMovable<K>::value && IsByteMovable<V>::value;

        K key;
        V value;

        explicit Entry(K&& k) : key(std::move(k)), value() {}
        Entry(Entry&& other) = default;
    };

    struct Policy {
        typedef Entry Payload;
        template <typename Lookup>
        static uint32_t hash(const Lookup& l) {
            return KeyPolicy::hash(l);
        }
        template <typename Lookup>
        static bool matches(const Lookup& l, const Entry& e) {
            return KeyPolicy::matches(l, e.key);
        }
    };

    typedef HashTable<Policy, AllocPolicy> Table;
    typedef typename Table::Result Result;
    typedef typename Table::Insert Insert;
    typedef typename Table::iterator iterator;

    bool init(uint32_t capacity = Table::kMinCapacity) { return table_.init(capacity); }

    template <typename Lookup>
    Result find(const Lookup& l) const {
        return table_.lookup(l);
    }
    template <typename Lookup>
    Insert findForAdd(const Lookup& l) const {
        return table_.lookupForAdd(l);
    }

    // Adds a new entry with `key` and a default payload at the point `i`
    // that findForAdd gave for the same key on the unchanged map.
    bool add(Insert& i, K&& key) { return table_.add(i, std::move(key)); }

    void remove(Result& r) { table_.remove(r); }
    template <typename Lookup>
    void prefetch(const Lookup& l) const {
        table_.prefetch(l);
    }
    void clear() { table_.clear(); }
    iterator iter() { return table_.iter(); }
    uint32_t elements() const { return table_.elements(); }
    const Table& table() const { return table_; }

private:
    Table table_;
};

#endif
