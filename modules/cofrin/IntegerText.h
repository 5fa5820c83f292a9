#ifndef COFRIN_INTEGERTEXT_H
#define COFRIN_INTEGERTEXT_H

#include <stdint.h>
#include <stdlib.h>

// A stored value read as an integer, the way cofrin_get's integer form reads
// it: exactly strtol(text, nullptr, 10) for every text (leading white space,
// a sign, digits up to the first other byte, LONG_MIN / LONG_MAX on
// overflow, 0 when there is no number).
//
// Values are mostly short decimal numbers, and for those strtol's generality
// (white space and sign handling, the base, its overflow arithmetic, the
// locale) cost several times the digits themselves. So a text that starts
// with up to nine digits, after at most a minus sign, and has no tenth digit
// is converted here: nine digits cannot overflow 32 bits, and whatever
// follows the digits ends the number for strtol as well. Every other text
// goes to strtol.
inline long TextToInteger(const char* text) {
    const char* p = text;
    bool negative = *p == '-';
    p += negative;
    uint32_t value = 0;
    int digits = 0;
    for (; digits < 10; digits++, p++) {
        uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(*p)) - '0';
        if (d > 9) {
            break;
        }
        value = value * 10 + d;
    }
    if (digits == 0 || digits == 10) {
        return strtol(text, nullptr, 10);
    }
    long result = static_cast<long>(value);
    return negative ? -result : result;
}

#endif
