#ifndef COFRIN_STRINGHASHMAP_H
#define COFRIN_STRINGHASHMAP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "AString.h"
#include "AllocPolicy.h"
#include "HashMap.h"

// Defined under AddressSanitizer, which reports any read past a string's
// terminator, even one inside an aligned word that cannot fault.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COFRIN_HASH_BYTEWISE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define COFRIN_HASH_BYTEWISE 1
#endif

// A look-up key made from a C string: its characters, length and hash, all
// found in one pass over the string. With `maxLength` the key is the first
// maxLength bytes at most.
//
// The hash: h = h * 65599 + b over the bytes taken as *signed* chars, then
// one multiplication by the golden-ratio constant 0x9E3779B9, all modulo
// 2^32; 0 and 1 (the free and removed slot states) become 2 and 3.
//
// The pass reads the string a 4-byte-aligned word at a time once the bytes
// before the first aligned address are taken: one test of the word finds
// whether it holds a NUL, and its four bytes join the hash as h = h *
// 65599^4 + (b0 * 65599^3 + b1 * 65599^2 + b2 * 65599 + b3), the same sum as
// byte by byte, whose four products do not wait for one another. A word
// never crosses a page, so the bytes after a terminator inside it are
// readable; a word is read only when all of it lies within maxLength, and
// the bytes of the word that holds the NUL are taken one by one, so what
// follows the terminator never decides a branch or a value (valgrind's
// memcheck accepts an aligned word partly past a block and sees no use of
// the bytes there).
//
// The pass is inlined into every look-up (always_inline): GCC's size limit
// otherwise turns it, or the caller that wraps it, into a call that adds a
// frame and spills to each look-up.
class CharsAndLength {
public:
    __attribute__((always_inline)) explicit CharsAndLength(const char* str) : str_(str) {
        uint32_t h = 0;
        length_ = walk(str, SIZE_MAX, &h);
        hash_ = finish(h);
    }
    __attribute__((always_inline)) CharsAndLength(const char* str, size_t maxLength) : str_(str) {
        uint32_t h = 0;
        length_ = walk(str, maxLength, &h);
        hash_ = finish(h);
    }

    const char* str() const { return str_; }
    size_t length() const { return length_; }
    uint32_t hash() const { return hash_; }

private:
    static const uint32_t kP1 = 65599u;
    static const uint32_t kP2 = kP1 * kP1;
    static const uint32_t kP3 = kP2 * kP1;
    static const uint32_t kP4 = kP3 * kP1;

    static uint32_t b(const char* p) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    }
    // Nonzero when one of the four bytes of `w` is 0; the lowest byte so
    // marked is the first 0.
    static uint32_t zeroByteIn(uint32_t w) { return (w - 0x01010101u) & ~w & 0x80808080u; }

    // Adds the bytes before the first NUL, at most `max` of them, to *h and
    // returns how many there were.
    __attribute__((always_inline)) static size_t walk(const char* str, size_t max, uint32_t* hash) {
        uint32_t h = *hash;
        const char* p = str;
        size_t left = max;
#ifndef COFRIN_HASH_BYTEWISE
        if (max >= 3) {
            // Up to three bytes before the first aligned address: within
            // the bound.
            for (; reinterpret_cast<uintptr_t>(p) & 3; p++) {
                if (!*p) {
                    *hash = h;
                    return static_cast<size_t>(p - str);
                }
                h = h * kP1 + b(p);
            }
            left = max - static_cast<size_t>(p - str);
            for (size_t words = left / 4; words; words--, p += 4) {
                uint32_t w;
                memcpy(&w, p, 4);
                if (zeroByteIn(w)) {
                    // The NUL lies within the bound: no count needed.
                    for (; *p; p++) {
                        h = h * kP1 + b(p);
                    }
                    *hash = h;
                    return static_cast<size_t>(p - str);
                }
                h = h * kP4 + (b(p) * kP3 + b(p + 1) * kP2) + (b(p + 2) * kP1 + b(p + 3));
            }
            left &= 3;
        }
#endif
        for (; left && *p; left--, p++) {
            h = h * kP1 + b(p);
        }
        *hash = h;
        return static_cast<size_t>(p - str);
    }
    static uint32_t finish(uint32_t h) {
        h *= 0x9E3779B9u;
        return h < 2 ? h + 2 : h;
    }
    const char* str_;
    size_t length_;
    uint32_t hash_;
};

// Equal bytes, four at a time, the last four overlapping the ones before
// when the length is not a multiple of four: keys are short, and a call to
// memcmp costs more than the comparison itself.
//
// GCC, inlining a look-up of a string literal shorter than four bytes, warns
// that the word reads could pass the literal's end: they run only when n,
// the literal's length, is four or more.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n < 4) {
        for (; n > 0; n--, a++, b++) {
            if (*a != *b) {
                return false;
            }
        }
        return true;
    }
    uint32_t x, y;
    for (size_t i = 0; i + 4 < n; i += 4) {
        memcpy(&x, a + i, 4);
        memcpy(&y, b + i, 4);
        if (x != y) {
            return false;
        }
    }
    memcpy(&x, a + n - 4, 4);
    memcpy(&y, b + n - 4, 4);
    return x == y;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#ifdef COFRIN_COUNT_MAP_WALKS
// The slots read by the walks that place an entry in any string map
// (HashTable.h: walked), summed, for a test that bounds them. Only a test
// program built apart defines this, and compiles every file of its that
// fills a map with it, so that no object compiled without the count lends
// the program an uncounted walk; nothing else pays for the count.
extern uint64_t g_MapWalkedSlots;
#endif

// `Stored` is whatever the entry keeps its key as (an AString, a string in
// a block): anything with chars() and length().
struct StringHashMapPolicy {
    static uint32_t hash(const CharsAndLength& key) { return key.hash(); }
    template <typename Stored>
    static bool matches(const CharsAndLength& key, const Stored& stored) {
        return key.length() == stored.length() &&
               SameBytes(key.str(), stored.chars(), key.length());
    }
#ifdef COFRIN_COUNT_MAP_WALKS
    static void walked(uint32_t slots) {
        g_MapWalkedSlots += slots;
    }
#endif
};

// The map keyed by NUL-terminated strings. Every operation also takes a
// prepared CharsAndLength, so a caller that already measured (or bounded) a
// key does not walk it again.
template <typename T>
class StringHashMap {
    typedef HashMap<AString, T, StringHashMapPolicy, SystemAllocatorPolicy> Internal;

public:
    typedef typename Internal::Entry Entry;
    typedef typename Internal::Result Result;
    typedef typename Internal::Insert Insert;
    typedef typename Internal::iterator iterator;
    typedef typename Internal::Table Table;

    StringHashMap() {
        if (!internal_.init()) {
            SystemAllocatorPolicy::reportOutOfMemory();
        }
    }
    StringHashMap(const StringHashMap&) = delete;
    StringHashMap& operator=(const StringHashMap&) = delete;

    __attribute__((always_inline)) Result find(const CharsAndLength& key) const {
        return internal_.find(key);
    }
    Result find(const char* aKey) const { return find(CharsAndLength(aKey)); }

    __attribute__((always_inline)) Insert findForAdd(const CharsAndLength& key) const {
        return internal_.findForAdd(key);
    }
    Insert findForAdd(const char* aKey) const { return findForAdd(CharsAndLength(aKey)); }

    // Adds `key` with a default payload at the point findForAdd gave for it;
    // `more` goes to the entry's constructor after the key (an entry form
    // that takes the payload at once saves building it twice).
    template <typename... More>
    bool add(Insert& i, const CharsAndLength& key, More&&... more) {
        return internal_.add(i, key.str(), key.length(), std::forward<More>(more)...);
    }
    bool add(Insert& i, const char* aKey) { return add(i, CharsAndLength(aKey ? aKey : "")); }

    // findForAdd and add for a load of many entries in a row: the same slots,
    // without the long walks some orders of arrival make (TableLoader.h).
    // While it is in use, the map is changed through it only.
    class Loader {
    public:
        explicit Loader(StringHashMap& map) : loader_(map.internal_) {}
        __attribute__((always_inline)) Insert findForAdd(const CharsAndLength& key) {
            return loader_.findForAdd(key);
        }
        template <typename... More>
        bool add(Insert& i, const CharsAndLength& key, More&&... more) {
            return loader_.add(i, key.str(), key.length(), std::forward<More>(more)...);
        }

    private:
        typename Internal::Loader loader_;
    };

    // Afterwards the key's entry holds a copy of `value`, whether it existed
    // or not. An existing entry keeps its slot.
    bool replace(const CharsAndLength& key, const T& value) {
        Insert i = findForAdd(key);
        if (!i.found() && !add(i, key)) {
            return false;
        }
        i->assign(value);
        return true;
    }
    bool replace(const char* aKey, const T& value) { return replace(CharsAndLength(aKey), value); }

    bool remove(const CharsAndLength& key) {
        Result r = find(key);
        if (!r.found()) {
            return false;
        }
        internal_.remove(r);
        return true;
    }
    bool remove(const char* aKey) { return remove(CharsAndLength(aKey)); }
    void remove(Result& r) { internal_.remove(r); }

    void clear() { internal_.clear(); }
    // Exchanges the entries of two maps; nothing moves.
    void swap(StringHashMap& other) { internal_.swap(other.internal_); }
    // Removes the entries of slots [from, to) (HashTable::removeRange).
    void removeRange(uint32_t from, uint32_t to) { internal_.removeRange(from, to); }
    // Frees an empty map's slots, keeping the smallest table.
    bool releaseEmpty() { return internal_.releaseEmpty(); }
    // Starts loading the slot a look-up of `key` begins at (see HashTable).
    void prefetch(const CharsAndLength& key) const { internal_.prefetch(key); }
    iterator iter() { return internal_.iter(); }
    size_t elements() const { return internal_.elements(); }
    // Growth ahead's work (HashMap.h).
    bool hasGrowthWork() const { return internal_.hasGrowthWork(); }
    bool growAhead(uint32_t units) { return internal_.growAhead(units); }

    // Capacity, counts and slot contents, read-only.
    const Table& table() const { return internal_.table(); }

private:
    Internal internal_;
};

#endif
