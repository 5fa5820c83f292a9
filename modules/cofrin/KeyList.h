#ifndef COFRIN_KEYLIST_H
#define COFRIN_KEYLIST_H

#include <stddef.h>
#include <stdint.h>

#include "KeyValueBlock.h"
#include "Vector.h"

// Keys copied out of a vault, in the order they were appended or, after
// sortBytewise, in byte order: what a cursor walks. Each key lies in one
// buffer as [uint8 length][bytes][NUL], so it is a C string too; keys are at
// most 255 bytes, as the vault's are.
class KeyList {
public:
    void append(const char* chars, size_t length);
    // Orders the keys as memcmp orders their bytes, a key before every
    // longer key it begins.
    void sortBytewise();
    size_t size() const { return starts_.length(); }
    BlockString at(size_t index) const {
        const char* k = bytes_.data() + starts_[index];
        return BlockString(k + 1, static_cast<uint8_t>(k[0]));
    }

    // Bytes held per key and in all: for the memory the cursor costs.
    size_t bytesHeld() const { return bytes_.capacity() + starts_.capacity() * sizeof(uint32_t); }

private:
    Vector<char> bytes_;
    Vector<uint32_t> starts_;
};

// The order of two keys' bytes, as memcmp gives it, a key before every longer
// key it begins.
int CompareKeys(const BlockString& a, const BlockString& b);

#endif
