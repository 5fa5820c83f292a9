#ifndef COFRIN_NATIVEARGUMENTS_H
#define COFRIN_NATIVEARGUMENTS_H

#include <stddef.h>
#include <stdint.h>

#include "Cofrin.h"
#include "zarvomodule.h"

// How every native reads its arguments: the count it was given, a vault id,
// strings, lengths and floats.

// The number of arguments a native was given.
inline size_t ArgumentCount(const cell* params) {
    return static_cast<uint32_t>(params[0]) / sizeof(cell);
}

// The vault a native's first argument names. Null, with nothing read, when
// the native was given fewer than `needed` arguments; null after reporting
// the id to the script when it names no open vault.
Cofrin* VaultArgument(AMX* amx, const cell* params, size_t needed);

// Keys and vault names go to the host's buffer 0, values to buffer 1, so that
// a key and a value fetched for one call are valid together.
inline const char* StringArgument(AMX* amx, cell addr, int buffer) {
    int len;
    const char* s = g_fn_GetAmxString(amx, addr, buffer, &len);
    return s ? s : "";
}

inline const char* KeyArgument(AMX* amx, cell addr) {
    return StringArgument(amx, addr, 0);
}

inline const char* ValueArgument(AMX* amx, cell addr) {
    return StringArgument(amx, addr, 1);
}

// A maximum length from a script: a negative one means no room at all.
inline cell NonNegative(cell length) {
    return length < 0 ? 0 : length;
}

// A Float: argument's value.
inline float FloatArgument(cell value) {
    float f;
    static_assert(sizeof f == sizeof value, "a cell holds a float's bits");
    memcpy(&f, &value, sizeof f);
    return f;
}

#endif
