/*
 * Packs keys into one byte buffer and keeps each key's start offset apart, so sorting moves only
 * the offsets.
 */
#include "KeyList.h"

#include <stdlib.h>
#include <string.h>

int CompareKeys(const BlockString& a, const BlockString& b) {
    size_t common = a.length() < b.length() ? a.length() : b.length();
    int c = memcmp(a.chars(), b.chars(), common);
    if (c != 0) {
        return c;
    }
    // The shared bytes are equal, so length decides: "ab" against "abc" gives -1.
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

namespace {

int CompareStarts(const void* a, const void* b, void* bytes) {
    const char* base = static_cast<const char*>(bytes);
    const char* ka = base + *static_cast<const uint32_t*>(a);
    const char* kb = base + *static_cast<const uint32_t*>(b);
    // The cast keeps lengths above 127 from turning negative where char is signed.
    return CompareKeys(BlockString(ka + 1, static_cast<uint8_t>(ka[0])),
                       BlockString(kb + 1, static_cast<uint8_t>(kb[0])));
}

}  // namespace

void KeyList::append(const char* chars, size_t length) {
    if (length > 0xff) {
        length = 0xff;
    }
    // An offset stays valid when the buffer grows and moves. Appending "ab" then "c" records 0 and
    // 4.
    starts_.append(static_cast<uint32_t>(bytes_.length()));
    bytes_.append(static_cast<char>(length));
    bytes_.appendAll(chars, length);
    bytes_.append('\0');
}

void KeyList::sortBytewise() {
    if (size() > 1) {
        qsort_r(starts_.data(), size(), sizeof(uint32_t), CompareStarts, bytes_.data());
    }
}
