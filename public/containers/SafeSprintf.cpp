#include "SafeSprintf.h"

#include <stdarg.h>
#include <stdio.h>

size_t SafeSprintf(char* buffer, size_t maxlength, const char* fmt, ...) {
    if (maxlength == 0) {
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(buffer, maxlength, fmt, ap);
    va_end(ap);
    // A negative result converts to a huge unsigned one and counts as cut.
    if (static_cast<size_t>(len) < maxlength) {
        return static_cast<size_t>(len);
    }
    buffer[maxlength - 1] = '\0';
    return maxlength - 1;
}
