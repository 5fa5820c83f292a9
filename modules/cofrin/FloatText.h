#ifndef COFRIN_FLOATTEXT_H
#define COFRIN_FLOATTEXT_H

#include <stddef.h>

// The shortest text that cofrin_get's float form (strtod, then a cast to
// float) reads back as exactly `value`: 60.11f gives "60.11", where printing
// the float's nearest double in full would give "60.110000610351562".
// Infinities give "inf" and "-inf", a NaN "nan". `text` takes up to 15
// characters and the NUL; returns the length.
size_t FloatToText(float value, char (&text)[16]);

#endif
