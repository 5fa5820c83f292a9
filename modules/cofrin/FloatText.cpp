#include "FloatText.h"

#include <stdio.h>
#include <stdlib.h>

size_t FloatToText(float value, char (&text)[16]) {
    if (value != value) {
        return static_cast<size_t>(snprintf(text, sizeof(text), "nan"));
    }
    // Nine significant digits tell every float apart, so the loop ends there
    // at the latest (and an infinity reads back at the first step).
    int length = 0;
    for (int digits = 1; digits <= 9; digits++) {
        length = snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(value));
        if (static_cast<float>(strtod(text, nullptr)) == value) {
            break;
        }
    }
    return static_cast<size_t>(length);
}
