#ifndef COFRIN_CONTAINERS_SAFESPRINTF_H
#define COFRIN_CONTAINERS_SAFESPRINTF_H

#include <stddef.h>

// printf into `buffer` of `maxlength` bytes. The output is always terminated
// (unless maxlength is 0, when the buffer is left alone) and the result is the
// number of characters stored, never more than maxlength - 1.
size_t SafeSprintf(char* buffer, size_t maxlength, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#endif
