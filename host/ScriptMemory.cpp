/*
 * Turns script addresses, which are byte offsets, into host pointers and moves text between cells
 * and char buffers. ReadString and WriteString check the start address with At, then limit
 * themselves to the cells left from there.
 */
#include "ScriptMemory.h"

#include <string.h>

namespace {

const uint32_t kUnpackedMax = 0xFFFFFF;
const uint32_t kSignExtendedByteMin = 0xFFFFFF80;

// A packed "ab" starts with 0x61620000 and passes; 0xFFFFFFE9 is a sign-extended byte and does
// not. An empty packed string starts with 0 and reads as unpacked, with the same result.
bool IsPacked(cell first) {
    uint32_t u = uint32_t(first);
    return u > kUnpackedMax && u < kSignExtendedByteMin;
}

// An unpacked cell as the byte it stands for; '?' for a cell that holds no
// byte at all.
char CellToByte(cell c) {
    if (c >= -128 && c <= 255) {
        return char(c & 0xFF);
    }
    return '?';
}

}  // namespace

cell* ScriptMemory::At(cell addr, size_t count) const {
    if (addr < 0 || addr % 4 != 0) {
        return nullptr;
    }
    size_t first = size_t(addr) / 4;
    // Subtracting avoids overflow in first + count: with 10 cells, address 32 is cell 8, so a
    // count of 2 fits and 3 does not.
    if (first >= cells_ || count > cells_ - first) {
        return nullptr;
    }
    return base_ + first;
}

int ScriptMemory::ReadString(cell addr, char* dst, size_t cap) const {
    dst[0] = '\0';
    cell* p = At(addr);
    if (!p) {
        return -1;
    }
    size_t avail = cells_ - size_t(addr) / 4;
    size_t len = 0;
    if (IsPacked(p[0])) {
        for (size_t i = 0; i < avail; i++) {
            uint32_t word = uint32_t(p[i]);
            for (int shift = 24; shift >= 0; shift -= 8) {
                char byte = char((word >> shift) & 0xFF);
                if (byte == '\0' || len + 1 >= cap) {
                    dst[len] = '\0';
                    return int(len);
                }
                dst[len++] = byte;
            }
        }
    } else {
        for (size_t i = 0; i < avail && p[i] != 0 && len + 1 < cap; i++) {
            dst[len++] = CellToByte(p[i]);
        }
    }
    dst[len] = '\0';
    return int(len);
}

int ScriptMemory::WriteString(cell addr, const char* text, int max) const {
    cell* p = At(addr);
    if (!p || max < 0) {
        return -1;
    }
    // At has proved that one cell exists, so this cannot wrap; the cell taken off is kept for the
    // terminating zero.
    size_t room = cells_ - size_t(addr) / 4 - 1;
    size_t n = strlen(text);
    if (n > size_t(max)) {
        n = size_t(max);
    }
    if (n > room) {
        n = room;
    }
    for (size_t i = 0; i < n; i++) {
        p[i] = cell(static_cast<unsigned char>(text[i]));
    }
    p[n] = 0;
    return int(n);
}
