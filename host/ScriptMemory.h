#ifndef ZARVO_HOST_SCRIPTMEMORY_H
#define ZARVO_HOST_SCRIPTMEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "zarvomodule.h"

// Bounded access to one script's memory: `cells` cells from script address 0.
// Every access is checked against the end, so a bad address from a script or
// a module reads as nothing instead of reaching host memory.
//
// Strings in script memory are zero-terminated arrays of cells, one byte per
// cell ("unpacked"), or four bytes per cell with the first in the most
// significant byte ("packed", from !"..." literals). Bytes >= 0x80 appear in
// unpacked strings as 0x80..0xFF from the compiler and sign-extended
// (0xFFFFFF80..0xFFFFFFFF) from Embryo's own string natives; both read as
// that one byte. A string is taken as packed when its first cell is above
// 0xFFFFFF and not such a sign-extended byte.
class ScriptMemory {
public:
    ScriptMemory() = default;
    ScriptMemory(cell* base, int32_t bytes) : base_(base), cells_(base ? bytes / 4 : 0) {}

    // The address of `count` cells starting at script address `addr`, or null
    // unless all of them lie inside script memory (and addr is cell aligned).
    cell* At(cell addr, size_t count = 1) const;

    // Copies the string at `addr` into dst as bytes, at most cap - 1 of them,
    // and terminates it (cap >= 1). Returns the bytes copied, or -1 when addr
    // is outside script memory (dst is then "").
    int ReadString(cell addr, char* dst, size_t cap) const;

    // Writes at most max bytes of text and a terminating zero cell, unpacked,
    // one byte (0..255) per cell, cut further where script memory ends.
    // Returns the bytes written, or -1 when addr is outside script memory or
    // max is negative (nothing is written).
    int WriteString(cell addr, const char* text, int max) const;

    size_t cellCount() const { return cells_; }

private:
    cell* base_ = nullptr;
    size_t cells_ = 0;
};

#endif
