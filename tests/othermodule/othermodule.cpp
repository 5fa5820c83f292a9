// A second Zarvo module that uses Cofrin's vaults the way a third party's
// module would: it knows nothing of Cofrin but IVault.h, asks its own lookup
// callback for "GetVaultMngr", and reaches the vaults through their virtual
// slots only. It is built apart from Cofrin, by clang++, so that a script
// driving its natives shows the binary contract holding across compilers.
//
// The manager is looked up at ZARVO_PluginsLoaded, when every module has
// attached: Cofrin registers "GetVaultMngr" at its attach, and this module
// may be loaded before or after it.
//
// Natives (h is a handle from other_create; a bad handle gives -2):
//   other_mngr()                          1: found, and the same at two calls;
//                                         0: not found; -1: two pointers
//   other_create(const relpath[])         CreateVault("<datadir>/<relpath>"):
//                                         a handle, or -1 when it gave null
//   other_set(h, key[], value[])          SetValue(key, value)          -> 1
//   other_set_null(h, key[])              SetValue(key, null)           -> 1
//   other_pset(h, key[], value[], stamp)  SetValue(key, value, stamp)   -> 1
//   other_get(h, key[], len, value[], &stamp)
//                                         GetValue(key, stamp, buf, len) over
//                                         a buffer that holds "?" before the
//                                         call; buf goes to value (255 at
//                                         most), stamp back to &stamp; returns
//                                         what GetValue returned
//   other_touch(h, key[], stamp)          Touch                         -> 1
//   other_prune(h, start, end)            Prune's count
//   other_items(h)                        Items()
//   other_remove(h, key[])                Remove                        -> 1
//   other_clear(h)                        Clear                         -> 1
//   other_destroy(h)                      delete through ~IVault        -> 1

#include <stdio.h>
#include <string.h>

#include "HostFrame.h"
#include "IVault.h"

namespace {

typedef IVaultMngr* (*GetVaultMngrFn)();

PFN_REQ_FNPTR g_RequestFunction;
PFN_GET_AMXSTRING g_GetAmxString;
PFN_SET_AMXSTRING g_SetAmxString;
PFN_GET_AMXADDR g_GetAmxAddr;
PFN_GET_LOCALINFO g_GetLocalInfo;
PFN_ADD_NATIVES g_AddNatives;
GetVaultMngrFn g_GetVaultMngr;

const int kBadHandle = -2;
const int kMaxVaults = 8;
IVault* g_Vaults[kMaxVaults];

template <typename Fn>
bool Bind(const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(g_RequestFunction(name));
    return *slot != nullptr;
}

int ArgumentCount(const cell* params) {
    return static_cast<int>(static_cast<uint32_t>(params[0]) / sizeof(cell));
}

const char* String(AMX* amx, cell addr, int buffer) {
    int len;
    const char* s = g_GetAmxString(amx, addr, buffer, &len);
    return s ? s : "";
}

// The vault a handle names, or null; natives that get null return kBadHandle.
IVault* VaultAt(const cell* params, int needed) {
    if (ArgumentCount(params) < needed) {
        return nullptr;
    }
    cell h = params[1];
    return h >= 0 && h < kMaxVaults ? g_Vaults[h] : nullptr;
}

cell other_mngr(AMX*, cell*) {
    if (!g_GetVaultMngr) {
        return 0;
    }
    IVaultMngr* first = g_GetVaultMngr();
    IVaultMngr* second = g_GetVaultMngr();
    return first && first == second ? 1 : -1;
}

cell other_create(AMX* amx, cell* params) {
    if (!g_GetVaultMngr || ArgumentCount(params) < 1) {
        return -1;
    }
    int slot = 0;
    while (slot < kMaxVaults && g_Vaults[slot]) {
        slot++;
    }
    if (slot == kMaxVaults) {
        return -1;
    }
    char path[1024];
    const char* dataDir = g_GetLocalInfo("zarvo_datadir", "addons/zarvo/data");
    int n = snprintf(path, sizeof path, "%s/%s", dataDir, String(amx, params[1], 0));
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        return -1;
    }
    IVault* vault = g_GetVaultMngr()->CreateVault(path);
    if (!vault) {
        return -1;
    }
    g_Vaults[slot] = vault;
    return slot;
}

cell other_set(AMX* amx, cell* params) {
    IVault* vault = VaultAt(params, 3);
    if (!vault) {
        return kBadHandle;
    }
    vault->SetValue(String(amx, params[2], 0), String(amx, params[3], 1));
    return 1;
}

cell other_set_null(AMX* amx, cell* params) {
    IVault* vault = VaultAt(params, 2);
    if (!vault) {
        return kBadHandle;
    }
    vault->SetValue(String(amx, params[2], 0), nullptr);
    return 1;
}

cell other_pset(AMX* amx, cell* params) {
    IVault* vault = VaultAt(params, 4);
    if (!vault) {
        return kBadHandle;
    }
    vault->SetValue(String(amx, params[2], 0), String(amx, params[3], 1), params[4]);
    return 1;
}

cell other_get(AMX* amx, cell* params) {
    IVault* vault = VaultAt(params, 5);
    if (!vault) {
        return kBadHandle;
    }
    static char buffer[65536 + 1];
    cell len = params[3];
    size_t room = len < 0 ? 0 : static_cast<size_t>(len);
    if (room > sizeof buffer) {
        room = sizeof buffer;
    }
    strcpy(buffer, "?");
    cell* stampCell = g_GetAmxAddr(amx, params[5]);
    time_t stamp = stampCell ? *stampCell : 0;
    bool found = vault->GetValue(String(amx, params[2], 0), stamp, buffer, room);
    g_SetAmxString(amx, params[4], buffer, 255);
    if (stampCell) {
        *stampCell = stamp;
    }
    return found ? 1 : 0;
}

cell other_touch(AMX* amx, cell* params) {
    IVault* vault = VaultAt(params, 3);
    if (!vault) {
        return kBadHandle;
    }
    vault->Touch(String(amx, params[2], 0), params[3]);
    return 1;
}

cell other_prune(AMX*, cell* params) {
    IVault* vault = VaultAt(params, 3);
    if (!vault) {
        return kBadHandle;
    }
    return static_cast<cell>(vault->Prune(params[2], params[3]));
}

cell other_items(AMX*, cell* params) {
    IVault* vault = VaultAt(params, 1);
    return vault ? static_cast<cell>(vault->Items()) : kBadHandle;
}

cell other_remove(AMX* amx, cell* params) {
    IVault* vault = VaultAt(params, 2);
    if (!vault) {
        return kBadHandle;
    }
    vault->Remove(String(amx, params[2], 0));
    return 1;
}

cell other_clear(AMX*, cell* params) {
    IVault* vault = VaultAt(params, 1);
    if (!vault) {
        return kBadHandle;
    }
    vault->Clear();
    return 1;
}

cell other_destroy(AMX*, cell* params) {
    IVault* vault = VaultAt(params, 1);
    if (!vault) {
        return kBadHandle;
    }
    delete vault;
    g_Vaults[params[1]] = nullptr;
    return 1;
}

const AMX_NATIVE_INFO kNatives[] = {
    {"other_mngr", other_mngr},   {"other_create", other_create},
    {"other_set", other_set},     {"other_set_null", other_set_null},
    {"other_pset", other_pset},   {"other_get", other_get},
    {"other_touch", other_touch}, {"other_prune", other_prune},
    {"other_items", other_items}, {"other_remove", other_remove},
    {"other_clear", other_clear}, {"other_destroy", other_destroy},
    {nullptr, nullptr},
};

zarvo_module_info_s g_Info = {
    "OtherModule", "Cofrin tests", "1.0", 0, "OtherModule", "othermodule", "",
};

}  // namespace

ZARVO_EXPORT int ZARVO_Query(int* interfaceVersion, zarvo_module_info_s* info) {
    if (!interfaceVersion || !info) {
        return ZARVO_PARAM;
    }
    if (*interfaceVersion != ZARVO_INTERFACE_VERSION) {
        *interfaceVersion = ZARVO_INTERFACE_VERSION;
        return ZARVO_IFVERS;
    }
    *info = g_Info;
    return ZARVO_OK;
}

ZARVO_EXPORT int ZARVO_CheckGame(const char*) {
    return ZARVO_GAME_OK;
}

ZARVO_EXPORT int ZARVO_Attach(PFN_REQ_FNPTR request) {
    if (!request) {
        return ZARVO_PARAM;
    }
    g_RequestFunction = request;
    if (!Bind("GetAmxString", &g_GetAmxString) || !Bind("SetAmxString", &g_SetAmxString) ||
        !Bind("GetAmxAddr", &g_GetAmxAddr) || !Bind("GetLocalInfo", &g_GetLocalInfo) ||
        !Bind("AddNatives", &g_AddNatives)) {
        return ZARVO_FUNC_NOT_PRESENT;
    }
    g_AddNatives(kNatives);
    return ZARVO_OK;
}

ZARVO_EXPORT int ZARVO_PluginsLoaded() {
    if (!Bind("GetVaultMngr", &g_GetVaultMngr)) {
        fprintf(stderr, "othermodule: the host has no \"GetVaultMngr\"\n");
    }
    return ZARVO_OK;
}

// The vaults a script left are this module's to destroy, while Cofrin's code
// is still loaded.
ZARVO_EXPORT void ZARVO_PluginsUnloaded() {
    for (IVault*& vault : g_Vaults) {
        delete vault;
        vault = nullptr;
    }
}

ZARVO_EXPORT void ZARVO_PluginsUnloading() {}

ZARVO_EXPORT int ZARVO_Detach() {
    return ZARVO_OK;
}
