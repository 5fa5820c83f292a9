#ifndef COFRIN_INTEGERTEXT_H
#define COFRIN_INTEGERTEXT_H

#include <stddef.h>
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

// TextToInteger(text) for a text whose length is known (`text[length]` is
// its NUL), as a walk over stored values knows it: a text of one to nine
// digits after at most a minus sign, the common case, is read without
// looking for its end; every other text goes to TextToInteger.
inline long TextToIntegerOfLength(const char* text, size_t length) {
    bool negative = length > 0 && text[0] == '-';
    size_t digits = length - negative;
    if (digits == 0 || digits > 9) {
        return TextToInteger(text);
    }
    const char* p = text + negative;
    uint32_t value = 0;
    for (size_t i = 0; i < digits; i++) {
        uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(p[i])) - '0';
        if (d > 9) {
            return TextToInteger(text);
        }
        value = value * 10 + d;
    }
    long result = static_cast<long>(value);
    return negative ? -result : result;
}

// The decimal text of `value`, as strtol reads it back, in `text`, which has
// room for kIntegerTextBytes; returns its length.
const size_t kIntegerTextBytes = 12;  // "-2147483648" and the NUL
inline size_t IntegerToText(long value, char* text) {
    char digits[10];
    size_t n = 0;
    // Through unsigned arithmetic, so LONG_MIN's magnitude is representable.
    unsigned long magnitude =
        value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    size_t length = 0;
    if (value < 0) {
        text[length++] = '-';
    }
    while (n) {
        text[length++] = digits[--n];
    }
    text[length] = '\0';
    return length;
}

#endif
