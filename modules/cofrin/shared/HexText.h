#ifndef COFRIN_SHARED_HEXTEXT_H
#define COFRIN_SHARED_HEXTEXT_H

#include <stdint.h>

// Fixed-width lower-case hex, the form versions and counter fields take in
// Redis's records (SharedScript.h, CounterState.h): equal widths compare as
// the numbers do.

// Writes `v` as `digits` hex digits at `out`, the high ones first.
inline void PutHex(uint64_t v, int digits, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; i--) {
        out[i] = kDigits[v & 0xf];
        v >>= 4;
    }
}

// Reads `digits` hex digits at `text`; false on any other byte.
inline bool ParseHex(const char* text, int digits, uint64_t* value) {
    uint64_t r = 0;
    for (int i = 0; i < digits; i++) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        r = (r << 4) | static_cast<uint64_t>(d);
    }
    *value = r;
    return true;
}

#endif
