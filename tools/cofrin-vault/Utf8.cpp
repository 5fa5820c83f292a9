/*
 * Checks UTF-8 by the ranges of its bytes, without working out the code points. Utf8SequenceLength
 * judges the one sequence at the start, and IsValidUtf8 moves through the text by the lengths it
 * returns until nothing is left or a 0 stops it.
 */
#include "Utf8.h"

size_t Utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned char b = p[0];
    if (b < 0x80) {
        return 1;
    }
    size_t length;
    // The allowed range of the second byte narrows for the lead bytes that
    // would otherwise admit overlong forms, surrogates or values past
    // U+10FFFF (RFC 3629, section 4).
    unsigned char low = 0x80, high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        if (b == 0xe0) {
            low = 0xa0;
        } else if (b == 0xed) {
            high = 0x9f;
        }
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        if (b == 0xf0) {
            low = 0x90;
        } else if (b == 0xf4) {
            high = 0x8f;
        }
    } else {
        // Leads 0x80 to 0xc1 and 0xf5 to 0xff end here.
        return 0;
    }
    // The size test comes first, so p[1] is read only when it exists. For e0 9f bf the second byte
    // lies below a0, so the result is 0.
    if (bytes.size() < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; i++) {
        if (p[i] < 0x80 || p[i] > 0xbf) {
            return 0;
        }
    }
    return length;
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t n = Utf8SequenceLength(bytes);
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}
