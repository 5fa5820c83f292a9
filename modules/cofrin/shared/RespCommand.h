#ifndef COFRIN_SHARED_RESPCOMMAND_H
#define COFRIN_SHARED_RESPCOMMAND_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ByteBuffer.h"

// A command in the form Redis reads (RESP, an array of bulk strings):
//   *<count>\r\n  then for each argument  $<length>\r\n<bytes>\r\n
// built straight into a buffer: the outbox sends every change as three
// arguments, and formatting them one by one through the client library
// cost some 6,000 instructions a change. The count is given first; adding
// another number of arguments than that makes a command Redis refuses.
class RespCommand {
public:
    explicit RespCommand(ByteBuffer* out) : m_Out(out) {}

    void Begin(size_t count) {
        char text[24];
        m_Out->append("*", 1);
        m_Out->append(text, Decimal(count, text));
        m_Out->append("\r\n", 2);
    }
    // Room for an argument of `length` bytes that the caller fills; null
    // when the buffer cannot grow.
    char* Space(size_t length) {
        char text[24];
        size_t digits = Decimal(length, text);
        char* p = m_Out->extend(1 + digits + 2 + length + 2);
        if (!p) {
            return nullptr;
        }
        *p++ = '$';
        memcpy(p, text, digits);
        p += digits;
        *p++ = '\r';
        *p++ = '\n';
        p[length] = '\r';
        p[length + 1] = '\n';
        return p;
    }
    void Arg(const char* bytes, size_t length) {
        char* p = Space(length);
        if (p) {
            memcpy(p, bytes, length);
        }
    }
    void Arg(const char* text) { Arg(text, strlen(text)); }
    void Number(int64_t v) {
        char text[24];
        Arg(text, SignedDecimal(v, text));
    }
    // Writes `v` in decimal at `out` (room for 20 digits); the digit count.
    static size_t Decimal(uint64_t v, char* out) {
        char reversed[20];
        size_t n = 0;
        do {
            reversed[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (size_t i = 0; i < n; i++) {
            out[i] = reversed[n - 1 - i];
        }
        return n;
    }
    // The same with a '-' before a negative number (room for 21 bytes).
    static size_t SignedDecimal(int64_t v, char* out) {
        if (v >= 0) {
            return Decimal(static_cast<uint64_t>(v), out);
        }
        out[0] = '-';
        return 1 + Decimal(static_cast<uint64_t>(-(v + 1)) + 1, out + 1);
    }

private:
    ByteBuffer* m_Out;
};

#endif
