#ifndef COFRIN_CONTAINERS_SHORTCOPY_H
#define COFRIN_CONTAINERS_SHORTCOPY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Copies `n` bytes from `from` to `to`, which must not overlap. Keys and
// values are short, and for them a call to memcpy (or the `rep movs` a
// compiler puts in its place, slow to start) costs more than the copy: up
// to 32 bytes move here, eight at a time from the start and the last eight
// overlapping the ones before; nothing outside the n bytes is read or
// written. Longer runs go to memcpy.
namespace ShortCopy {

// Out of line: inlined where a caller copies from a short array, the
// compiler would flag this path as reading past it, though the length
// keeps it from being taken.
__attribute__((noinline)) inline void CopyLong(char* to, const char* from, size_t n) {
    memcpy(to, from, n);
}

inline void CopyWord(char* to, const char* from) {
    uint32_t w;
    memcpy(&w, from, 4);
    memcpy(to, &w, 4);
}

inline void CopyWords(char* to, const char* from) {
    uint32_t w0, w1;
    memcpy(&w0, from, 4);
    memcpy(&w1, from + 4, 4);
    memcpy(to, &w0, 4);
    memcpy(to + 4, &w1, 4);
}

}  // namespace ShortCopy

inline void CopyShortBytes(char* to, const char* from, size_t n) {
    using namespace ShortCopy;
    if (n > 32) {
        CopyLong(to, from, n);
    } else if (n >= 8) {
        CopyWords(to, from);
        if (n > 16) {
            CopyWords(to + 8, from + 8);
            if (n > 24) {
                CopyWords(to + 16, from + 16);
            }
        }
        CopyWords(to + n - 8, from + n - 8);
    } else if (n >= 4) {
        CopyWord(to, from);
        CopyWord(to + n - 4, from + n - 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

#endif
