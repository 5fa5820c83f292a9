#ifndef COFRIN_VAULTMAP_H
#define COFRIN_VAULTMAP_H

#include <time.h>

#include "AString.h"
#include "stringhashmap.h"

// Stamps are 32-bit signed seconds since the epoch, 0 meaning permanent; the
// vault file and the journal store them in four bytes.
static_assert(sizeof(time_t) == 4, "vault stamps are 32-bit: build for i386");

// An entry's payload: its value and its stamp.
struct ArrayInfo {
    AString value;
    time_t stamp = 0;
};

// A vault's entries. Its iteration (slot) order is the record order of the
// vault file.
typedef StringHashMap<ArrayInfo> VaultMap;

#endif
