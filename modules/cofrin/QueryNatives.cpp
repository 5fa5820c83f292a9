// The natives that ask a vault questions and write numbers (cofrin.inc):
// cofrin_count, the cursors (cofrin_find, cofrin_top, cofrin_next,
// cofrin_end; CursorRegistry.h states what a walk shows under change),
// cofrin_remove_prefix, cofrin_set_stamped, cofrin_set_int, cofrin_set_float,
// cofrin_add, and the reads with a default.

#include <stdlib.h>
#include <time.h>

#include "Cofrin.h"
#include "CursorRegistry.h"
#include "EntryLimits.h"
#include "FloatText.h"
#include "IntegerText.h"
#include "NativeArguments.h"
#include "QueryNatives.h"

namespace {

// The cursor a native's first argument names; null after reporting the id
// to the script, as a bad vault id is reported, when it names none open.
Cursor* CursorArgument(AMX* amx, const cell* params, size_t needed) {
    if (ArgumentCount(params) < needed) {
        return nullptr;
    }
    Cursor* c = FindCursor(params[1]);
    if (!c) {
        MF_LogError(amx, AMX_ERR_NATIVE, "Invalid cursor id: %d\n", params[1]);
    }
    return c;
}

// The optional prefix argument at `index`: "" when not given.
const char* PrefixArgument(AMX* amx, const cell* params, size_t index) {
    return ArgumentCount(params) >= index ? KeyArgument(amx, params[index]) : "";
}

// Copies `text` into a script's array of `size` cells, cut to fit with its
// terminator; a size below 1 writes nothing.
void CopyOut(AMX* amx, cell addr, cell size, const char* text) {
    if (size >= 1) {
        g_fn_SetAmxString(amx, addr, text, size - 1);
    }
}

// cofrin_count(vault) -> entries
cell cofrin_count(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 1);
    return vault ? static_cast<cell>(vault->Items()) : 0;
}

// cofrin_find(vault, const prefix[] = "") -> cursor, or -1
cell cofrin_find(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 1);
    if (!vault) {
        return -1;
    }
    Cursor* c = OpenCursor(vault);
    if (!c) {
        return -1;
    }
    vault->FindKeys(PrefixArgument(amx, params, 2), &c->keys);
    return c->id;
}

// cofrin_top(vault, count, bool:ascending = false, const prefix[] = "")
//     -> cursor, or -1
cell cofrin_top(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 2);
    if (!vault) {
        return -1;
    }
    Cursor* c = OpenCursor(vault);
    if (!c) {
        return -1;
    }
    cell count = NonNegative(params[2]);
    bool ascending = ArgumentCount(params) >= 3 && params[3] != 0;
    vault->TopKeys(static_cast<size_t>(count), ascending, PrefixArgument(amx, params, 4), &c->keys);
    return c->id;
}

// cofrin_next(cursor, key[], keylen, value[], valuelen, &timestamp) -> 1, or
// 0 at the end
cell cofrin_next(AMX* amx, cell* params) {
    Cursor* c = CursorArgument(amx, params, 6);
    if (!c) {
        return 0;
    }
    BlockString value("", 0);
    time_t stamp = 0;
    while (c->next < c->keys.size()) {
        BlockString key = c->keys.at(c->next++);
        if (!c->vault->GetEntry(key.chars(), key.length(), &value, &stamp)) {
            continue;  // removed since the query
        }
        CopyOut(amx, params[2], params[3], key.chars());
        CopyOut(amx, params[4], params[5], value.chars());
        cell* out = g_fn_GetAmxAddr(amx, params[6]);
        if (out) {
            *out = static_cast<cell>(stamp);
        }
        return 1;
    }
    return 0;
}

// cofrin_end(cursor) -> 1
cell cofrin_end(AMX* amx, cell* params) {
    Cursor* c = CursorArgument(amx, params, 1);
    if (!c) {
        return 0;
    }
    EndCursor(c);
    return 1;
}

// cofrin_remove_prefix(vault, const prefix[]) -> entries removed
cell cofrin_remove_prefix(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 2);
    if (!vault) {
        return 0;
    }
    return static_cast<cell>(vault->RemovePrefix(KeyArgument(amx, params[2])));
}

// cofrin_set_stamped(vault, const key[], const value[], timestamp) -> 1
cell cofrin_set_stamped(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 4);
    if (!vault) {
        return 0;
    }
    const char* key = KeyArgument(amx, params[2]);
    vault->SetValue(key, ValueArgument(amx, params[3]), static_cast<time_t>(params[4]));
    return 1;
}

// cofrin_set_int(vault, const key[], value) -> 1; stamped now
cell cofrin_set_int(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    char text[kIntegerTextBytes];
    IntegerToText(params[3], text);
    vault->SetValue(KeyArgument(amx, params[2]), text);
    return 1;
}

// cofrin_set_float(vault, const key[], Float:value) -> 1; stamped now
cell cofrin_set_float(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    char text[16];
    FloatToText(FloatArgument(params[3]), text);
    vault->SetValue(KeyArgument(amx, params[2]), text);
    return 1;
}

// cofrin_add(vault, const key[], delta) -> the new value
cell cofrin_add(AMX* amx, cell* params) {
    Cofrin* vault = VaultArgument(amx, params, 3);
    if (!vault) {
        return 0;
    }
    return static_cast<cell>(vault->Add(KeyArgument(amx, params[2]), params[3]));
}

// Looks up the key a native's second argument names: false, with *value
// null, after reporting a bad vault id; otherwise true, *value null when the
// key is absent.
bool LookUpArgument(AMX* amx, const cell* params, size_t needed, const char** value) {
    *value = nullptr;
    Cofrin* vault = VaultArgument(amx, params, needed);
    if (!vault) {
        return false;
    }
    const char* key = KeyArgument(amx, params[2]);
    BlockString found("", 0);
    time_t stamp;
    if (vault->GetEntry(key, kMaxKeyLength, &found, &stamp)) {
        *value = found.chars();
    }
    return true;
}

// cofrin_get_int_or(vault, const key[], fallback = 0) -> value, or fallback
cell cofrin_get_int_or(AMX* amx, cell* params) {
    const char* value;
    if (!LookUpArgument(amx, params, 3, &value)) {
        return 0;
    }
    return value ? static_cast<cell>(TextToInteger(value)) : params[3];
}

// cofrin_get_float_or(vault, const key[], Float:fallback = 0.0)
//     -> Float:value, or fallback
cell cofrin_get_float_or(AMX* amx, cell* params) {
    const char* value;
    if (!LookUpArgument(amx, params, 3, &value)) {
        return 0;
    }
    return value ? g_fn_RealToCell(static_cast<float>(strtod(value, nullptr))) : params[3];
}

// cofrin_exists(vault, const key[]) -> bool:found
cell cofrin_exists(AMX* amx, cell* params) {
    const char* value;
    return LookUpArgument(amx, params, 2, &value) && value ? 1 : 0;
}

}  // namespace

const AMX_NATIVE_INFO Query_natives[kQueryNativeCount + 1] = {
    {"cofrin_count", cofrin_count},
    {"cofrin_find", cofrin_find},
    {"cofrin_top", cofrin_top},
    {"cofrin_next", cofrin_next},
    {"cofrin_end", cofrin_end},
    {"cofrin_remove_prefix", cofrin_remove_prefix},
    {"cofrin_set_stamped", cofrin_set_stamped},
    {"cofrin_set_int", cofrin_set_int},
    {"cofrin_set_float", cofrin_set_float},
    {"cofrin_add", cofrin_add},
    {"cofrin_get_int_or", cofrin_get_int_or},
    {"cofrin_get_float_or", cofrin_get_float_or},
    {"cofrin_exists", cofrin_exists},
    {nullptr, nullptr},
};
