#ifndef COFRIN_TESTS_CONTAINERS_ITEMTABLE_H
#define COFRIN_TESTS_CONTAINERS_ITEMTABLE_H

#include <stdint.h>

// A payload whose hash the test chooses, so that clusters form where it
// wants them, for tests of HashTable's layout.
struct Item {
    uint32_t key;
    uint32_t check;  // a second word, so that a move that tears an entry shows
};
struct ItemKey {
    uint32_t key;
    uint32_t hash;
};
struct ItemPolicy {
    typedef Item Payload;
    static uint32_t hash(const ItemKey& k) { return k.hash; }
    static bool matches(const ItemKey& k, const Item& item) { return k.key == item.key; }
};

#endif
