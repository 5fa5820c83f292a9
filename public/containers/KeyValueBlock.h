#ifndef COFRIN_CONTAINERS_KEYVALUEBLOCK_H
#define COFRIN_CONTAINERS_KEYVALUEBLOCK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ByteMovable.h"
#include "KeyValueArena.h"
#include "ShortCopy.h"
#include "StringBlocks.h"

// A key and its value in one block from StringBlocks, side by side:
//
//     [uint8 K][uint8 flags][uint16 V][K key bytes][NUL][V value bytes][NUL]
//
// and, when K > 255 or V > 65535 (which the vault never stores, but the map
// takes), the long form, marked by a flag:
//
//     [0][flags | kLongForm][0][uint32 K][uint32 V][key][NUL][value][NUL]
//
// One block instead of two strings saves a block header and the rounding of
// one block per entry, and a look-up that finds a key finds its value on the
// same line or the next: a native get touches the slot and this block, not
// the slot, a key block and a value block. Both strings are NUL-terminated
// so that either can be handed out as a C string. The lengths come first
// because a probe compares the length before the bytes.
//
// A block comes from StringBlocks or, when its owner names one, from a
// KeyValueArena; kInArena marks the second kind (it is the arena's live
// mark, which a released block loses), and a new value goes where the old
// one was. The other flag bits belong to the owner (kOwnerFlags); a new
// value keeps them. A block always exists, for the empty key and value too.

// A string inside a block (or anywhere): its bytes and their number. Valid
// until the block changes.
class BlockString {
public:
    BlockString(const char* chars, size_t length) : chars_(chars), length_(length) {}
    const char* chars() const { return chars_; }
    size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    const char* chars_;
    size_t length_;
};

class KeyValueBlock {
public:
    // It owns the block through a pointer and nothing points into it.
    static constexpr bool kByteMovable = true;

    static const uint8_t kLongForm = 0x80;
    static const uint8_t kInArena = KeyValueArena::kLiveMark;
    static const uint8_t kOwnerFlags = 0x3f;
    static_assert(KeyValueArena::kMarkByte == 1, "the arena's mark is in the flags byte");

    KeyValueBlock(const char* key, size_t keyLength, const char* value, size_t valueLength,
                  uint8_t flags = 0)
        : block_(Make(nullptr, key, keyLength, value, valueLength, flags)) {}
    // A block in `arena`, or from StringBlocks when it is null.
    KeyValueBlock(KeyValueArena* arena, const char* key, size_t keyLength, const char* value,
                  size_t valueLength)
        : block_(Make(arena, key, keyLength, value, valueLength, 0)) {}
    KeyValueBlock(KeyValueBlock&& other) : block_(other.block_) { other.block_ = nullptr; }
    // Takes over `other`'s block; this one's goes.
    KeyValueBlock& operator=(KeyValueBlock&& other) {
        if (this != &other) {
            Release(block_);
            block_ = other.block_;
            other.block_ = nullptr;
        }
        return *this;
    }
    ~KeyValueBlock() { Release(block_); }
    KeyValueBlock(const KeyValueBlock&) = delete;
    KeyValueBlock& operator=(const KeyValueBlock&) = delete;

    BlockString key() const { return KeyIn(block_); }
    BlockString value() const { return ValueIn(block_); }

    // The strings of a block seen from outside its owner (an arena's walk).
    static BlockString KeyIn(const char* b) {
        return BlockString(b + HeaderBytes(b), KeyLength(b));
    }
    static BlockString ValueIn(const char* b) {
        return BlockString(b + HeaderBytes(b) + KeyLength(b) + 1, ValueLength(b));
    }

    // Replaces the value by the first `length` bytes of `chars` (which may
    // lie in this block: the new block is filled before the old one goes);
    // the key and the owner's flags stay.
    void setValue(const char* chars, size_t length) {
        BlockString k = key();
        char* fresh = Make(arena(), k.chars(), k.length(), chars, length, flags());
        Release(block_);
        block_ = fresh;
    }

    // Makes the block anew in `to`, with the same strings and flags.
    void moveTo(KeyValueArena* to) {
        BlockString k = key();
        BlockString v = value();
        char* fresh = Make(to, k.chars(), k.length(), v.chars(), v.length(), flags());
        Release(block_);
        block_ = fresh;
    }

    // The arena the block lies in, or null for StringBlocks.
    KeyValueArena* arena() const {
        return InArena(block_) ? KeyValueArena::Of(block_, blockBytes()) : nullptr;
    }

    uint8_t flags() const { return static_cast<uint8_t>(block_[1]) & kOwnerFlags; }
    void setFlags(uint8_t flags) {
        block_[1] = static_cast<char>((static_cast<uint8_t>(block_[1]) & ~kOwnerFlags) |
                                      (flags & kOwnerFlags));
    }

    // Where the block lies, for a prefetch: reading it would wait for the
    // line that the prefetch is meant to start loading.
    const void* blockStart() const { return block_; }

    // The block's size in bytes, as StringBlocks counts it.
    size_t blockBytes() const { return BlockBytes(KeyLength(block_), ValueLength(block_)); }

private:
    static const size_t kShortHeader = 4;
    static const size_t kLongHeader = 12;

    static bool IsShort(size_t keyLength, size_t valueLength) {
        return keyLength <= 0xff && valueLength <= 0xffff;
    }
    static size_t BlockBytes(size_t keyLength, size_t valueLength) {
        return (IsShort(keyLength, valueLength) ? kShortHeader : kLongHeader) + keyLength + 1 +
               valueLength + 1;
    }
    static bool IsLong(const char* b) { return (static_cast<uint8_t>(b[1]) & kLongForm) != 0; }
    static bool InArena(const char* b) { return (static_cast<uint8_t>(b[1]) & kInArena) != 0; }
    static size_t HeaderBytes(const char* b) { return IsLong(b) ? kLongHeader : kShortHeader; }
    static size_t KeyLength(const char* b) {
        if (IsLong(b)) {
            uint32_t k;
            memcpy(&k, b + 4, 4);
            return k;
        }
        return static_cast<uint8_t>(b[0]);
    }
    static size_t ValueLength(const char* b) {
        uint32_t v = 0;
        if (IsLong(b)) {
            memcpy(&v, b + 8, 4);
        } else {
            memcpy(&v, b + 2, 2);
        }
        return v;
    }

    // Inline on purpose: a set runs it once, and the call's own cost (the
    // registers it saves, the arguments it passes) was a third of it.
    __attribute__((always_inline)) static char* Make(KeyValueArena* arena, const char* key,
                                                     size_t keyLength, const char* value,
                                                     size_t valueLength, uint8_t flags) {
        size_t bytes = BlockBytes(keyLength, valueLength);
        char* b;
        if (arena) {
            b = arena->take(bytes);
            flags = static_cast<uint8_t>((flags & kOwnerFlags) | kInArena);
        } else {
            b = StringBlocks::Take(bytes);
            flags &= kOwnerFlags;
        }
        char* at;
        if (IsShort(keyLength, valueLength)) {
            b[0] = static_cast<char>(keyLength);
            b[1] = static_cast<char>(flags);
            uint16_t v = static_cast<uint16_t>(valueLength);
            memcpy(b + 2, &v, 2);
            at = b + kShortHeader;
        } else {
            uint32_t k = static_cast<uint32_t>(keyLength), v = static_cast<uint32_t>(valueLength);
            b[0] = 0;
            b[1] = static_cast<char>(flags | kLongForm);
            b[2] = b[3] = 0;
            memcpy(b + 4, &k, 4);
            memcpy(b + 8, &v, 4);
            at = b + kLongHeader;
        }
        CopyShortBytes(at, key, keyLength);
        at[keyLength] = '\0';
        at += keyLength + 1;
        CopyShortBytes(at, value, valueLength);
        at[valueLength] = '\0';
        return b;
    }

    static void Release(char* b) {
        if (!b) {
            return;
        }
        size_t bytes = BlockBytes(KeyLength(b), ValueLength(b));
        if (InArena(b)) {
            KeyValueArena::Release(b, bytes);
        } else {
            StringBlocks::Release(b, bytes);
        }
    }

    char* block_;
};

#endif
