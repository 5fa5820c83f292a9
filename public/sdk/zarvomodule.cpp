// The module frame: entry points, the module record, binding of the host
// functions by name, script-error reporting and the module's own allocation
// operators and pure-virtual handler, so that the module needs the C library
// alone.

#include "zarvomodule.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "moduleconfig.h"
#include "versionlib.h"

// ---- The module record. `version` is set while the library loads, before the
// host can reach any entry point.

static zarvo_module_info_s g_ModuleInfo = {
    MODULE_NAME,               // name
    MODULE_AUTHOR,             // author
    versionlib_get_version(),  // version
    MODULE_RELOAD,             // reload
    MODULE_LOGTAG,             // logtag
    MODULE_LIBRARY,            // library
    MODULE_LIBCLASS,           // libclass
};

// ---- Host function slots. All start null; attach fills them and nothing
// clears them. Only the typed ones are ever called.

PFN_REQ_FNPTR g_fn_RequestFunction;
PFN_GET_AMXSTRING g_fn_GetAmxString;
PFN_SET_AMXSTRING g_fn_SetAmxString;
PFN_GET_AMXADDR g_fn_GetAmxAddr;
PFN_REAL_TO_CELL g_fn_RealToCell;
PFN_LOG g_fn_Log;
PFN_LOG_ERROR g_fn_LogError;
PFN_BUILD_PATHNAME g_fn_BuildPathname;
PFN_BUILD_PATHNAME_R g_fn_BuildPathnameR;
PFN_GET_LOCALINFO g_fn_GetLocalInfo;
PFN_ADD_NATIVES g_fn_AddNatives;
PFN_REGISTER_FUNCTION g_fn_RegisterFunction;
PFN_REG_MODULE_FRAME_FUNC g_fn_RegModuleFrameFunc;
PFN_REG_MODULE_FRAME_FUNC g_fn_UnregModuleFrameFunc;

void* g_fn_PrintSrvConsole;
void* g_fn_GetModname;
void* g_fn_MergeDefinitionFile;
void* g_fn_Format;
void* g_fn_RegisterFunctionEx;
void* g_fn_GetConfigManager;
void* g_fn_GetAmxScript;
void* g_fn_FindAmxScriptByAmx;
void* g_fn_FindAmxScriptByName;
void* g_fn_LoadAmxScript;
void* g_fn_LoadAmxScriptEx;
void* g_fn_UnloadAmxScript;
void* g_fn_GetAmxScriptName;
void* g_fn_SetAmxStringUTF8Char;
void* g_fn_SetAmxStringUTF8Cell;
void* g_fn_GetAmxStringNull;
void* g_fn_GetAmxStringLen;
void* g_fn_FormatAmxString;
void* g_fn_CopyAmxMemory;
void* g_fn_GetAmxVectorNull;
void* g_fn_amx_Exec;
void* g_fn_amx_Execv;
void* g_fn_amx_FindPublic;
void* g_fn_amx_Allot;
void* g_fn_amx_FindNative;
void* g_fn_AddNewNatives;
void* g_fn_RaiseAmxError;
void* g_fn_RegisterForward;
void* g_fn_RegisterSPForward;
void* g_fn_RegisterSPForwardByName;
void* g_fn_UnregisterSPForward;
void* g_fn_ExecuteForward;
void* g_fn_PrepareCellArray;
void* g_fn_PrepareCharArray;
void* g_fn_PrepareCellArrayA;
void* g_fn_PrepareCharArrayA;
void* g_fn_IsPlayerValid;
void* g_fn_GetPlayerName;
void* g_fn_GetPlayerIP;
void* g_fn_IsPlayerInGame;
void* g_fn_IsPlayerBot;
void* g_fn_IsPlayerAuthorized;
void* g_fn_GetPlayerTime;
void* g_fn_GetPlayerPlayTime;
void* g_fn_GetPlayerCurweapon;
void* g_fn_GetPlayerTeamID;
void* g_fn_GetPlayerTeam;
void* g_fn_GetPlayerDeaths;
void* g_fn_GetPlayerMenu;
void* g_fn_GetPlayerKeys;
void* g_fn_IsPlayerAlive;
void* g_fn_GetPlayerFrags;
void* g_fn_IsPlayerConnecting;
void* g_fn_IsPlayerHLTV;
void* g_fn_GetPlayerArmor;
void* g_fn_GetPlayerHealth;
void* g_fn_GetPlayerFlags;
void* g_fn_GetPlayerEdict;
void* g_fn_amx_Push;
void* g_fn_SetPlayerTeamInfo;
void* g_fn_PlayerPropAddr;
void* g_fn_RegAuthFunc;
void* g_fn_UnregAuthFunc;
void* g_fn_FindLibrary;
void* g_fn_AddLibraries;
void* g_fn_RemoveLibraries;
void* g_fn_OverrideNatives;
void* g_fn_AmxReregister;
void* g_fn_MessageBlock;
void* g_fn_CellToReal;
void* g_fn_GetEngineFuncs;
void* g_fn_GetGlobalVars;
void* g_fn_IsExtensionMode;
void* g_fn_GetRehldsApi;
void* g_fn_GetRehldsHookchains;
void* g_fn_GetRehldsFuncs;
void* g_fn_GetRehldsServerData;
void* g_fn_GetRehldsMessageManager;
void* g_fn_GetGameDllFuncs;
void* g_fn_GetUserMsgId;
void* g_fn_RegModuleMsgHandler;
void* g_fn_UnregModuleMsgHandler;
void* g_fn_RegModuleMsgBeginHandler;

namespace {

enum Need { kRequired, kOptional };

// One host function the module asks for: the name passed to the lookup
// callback, the slot the answer goes into (every slot is one pointer wide),
// and whether a null answer refuses the attach.
struct HostFunctionBinding {
    const char* name;
    void* slot;
    Need need;
};

// Every host function, in the order the host is asked for them. The order is
// observable: a missing required function stops the requests right there.
const HostFunctionBinding kHostFunctions[] = {
    {"BuildPathname", &g_fn_BuildPathname, kRequired},
    {"BuildPathnameR", &g_fn_BuildPathnameR, kRequired},
    {"PrintSrvConsole", &g_fn_PrintSrvConsole, kRequired},
    {"GetModname", &g_fn_GetModname, kRequired},
    {"Log", &g_fn_Log, kRequired},
    {"LogError", &g_fn_LogError, kRequired},
    {"MergeDefinitionFile", &g_fn_MergeDefinitionFile, kRequired},
    {"Format", &g_fn_Format, kRequired},
    {"RegisterFunction", &g_fn_RegisterFunction, kRequired},
    {"RegisterFunctionEx", &g_fn_RegisterFunctionEx, kRequired},
    {"GetConfigManager", &g_fn_GetConfigManager, kRequired},
    {"RegModuleFrameFunc", &g_fn_RegModuleFrameFunc, kOptional},
    {"UnregModuleFrameFunc", &g_fn_UnregModuleFrameFunc, kOptional},
    {"GetAmxScript", &g_fn_GetAmxScript, kRequired},
    {"FindAmxScriptByAmx", &g_fn_FindAmxScriptByAmx, kRequired},
    {"FindAmxScriptByName", &g_fn_FindAmxScriptByName, kRequired},
    {"LoadAmxScript", &g_fn_LoadAmxScript, kRequired},
    {"LoadAmxScriptEx", &g_fn_LoadAmxScriptEx, kRequired},
    {"UnloadAmxScript", &g_fn_UnloadAmxScript, kRequired},
    {"GetAmxScriptName", &g_fn_GetAmxScriptName, kRequired},
    {"SetAmxString", &g_fn_SetAmxString, kRequired},
    {"SetAmxStringUTF8Char", &g_fn_SetAmxStringUTF8Char, kRequired},
    {"SetAmxStringUTF8Cell", &g_fn_SetAmxStringUTF8Cell, kRequired},
    {"GetAmxString", &g_fn_GetAmxString, kRequired},
    {"GetAmxStringNull", &g_fn_GetAmxStringNull, kRequired},
    {"GetAmxStringLen", &g_fn_GetAmxStringLen, kRequired},
    {"FormatAmxString", &g_fn_FormatAmxString, kRequired},
    {"CopyAmxMemory", &g_fn_CopyAmxMemory, kRequired},
    {"GetAmxAddr", &g_fn_GetAmxAddr, kRequired},
    {"GetAmxVectorNull", &g_fn_GetAmxVectorNull, kRequired},
    {"amx_Exec", &g_fn_amx_Exec, kRequired},
    {"amx_Execv", &g_fn_amx_Execv, kRequired},
    {"amx_FindPublic", &g_fn_amx_FindPublic, kRequired},
    {"amx_Allot", &g_fn_amx_Allot, kRequired},
    {"amx_FindNative", &g_fn_amx_FindNative, kRequired},
    {"AddNatives", &g_fn_AddNatives, kRequired},
    {"AddNewNatives", &g_fn_AddNewNatives, kRequired},
    {"RaiseAmxError", &g_fn_RaiseAmxError, kRequired},
    {"RegisterForward", &g_fn_RegisterForward, kRequired},
    {"RegisterSPForward", &g_fn_RegisterSPForward, kRequired},
    {"RegisterSPForwardByName", &g_fn_RegisterSPForwardByName, kRequired},
    {"UnregisterSPForward", &g_fn_UnregisterSPForward, kRequired},
    {"ExecuteForward", &g_fn_ExecuteForward, kRequired},
    {"PrepareCellArray", &g_fn_PrepareCellArray, kRequired},
    {"PrepareCharArray", &g_fn_PrepareCharArray, kRequired},
    {"PrepareCellArrayA", &g_fn_PrepareCellArrayA, kRequired},
    {"PrepareCharArrayA", &g_fn_PrepareCharArrayA, kRequired},
    {"IsPlayerValid", &g_fn_IsPlayerValid, kRequired},
    {"GetPlayerName", &g_fn_GetPlayerName, kRequired},
    {"GetPlayerIP", &g_fn_GetPlayerIP, kRequired},
    {"IsPlayerInGame", &g_fn_IsPlayerInGame, kRequired},
    {"IsPlayerBot", &g_fn_IsPlayerBot, kRequired},
    {"IsPlayerAuthorized", &g_fn_IsPlayerAuthorized, kRequired},
    {"GetPlayerTime", &g_fn_GetPlayerTime, kRequired},
    {"GetPlayerPlayTime", &g_fn_GetPlayerPlayTime, kRequired},
    {"GetPlayerCurweapon", &g_fn_GetPlayerCurweapon, kRequired},
    {"GetPlayerTeamID", &g_fn_GetPlayerTeamID, kRequired},
    {"GetPlayerTeam", &g_fn_GetPlayerTeam, kRequired},
    {"GetPlayerDeaths", &g_fn_GetPlayerDeaths, kRequired},
    {"GetPlayerMenu", &g_fn_GetPlayerMenu, kRequired},
    {"GetPlayerKeys", &g_fn_GetPlayerKeys, kRequired},
    {"IsPlayerAlive", &g_fn_IsPlayerAlive, kRequired},
    {"GetPlayerFrags", &g_fn_GetPlayerFrags, kRequired},
    {"IsPlayerConnecting", &g_fn_IsPlayerConnecting, kRequired},
    {"IsPlayerHLTV", &g_fn_IsPlayerHLTV, kRequired},
    {"GetPlayerArmor", &g_fn_GetPlayerArmor, kRequired},
    {"GetPlayerHealth", &g_fn_GetPlayerHealth, kRequired},
    {"GetPlayerFlags", &g_fn_GetPlayerFlags, kRequired},
    {"GetPlayerEdict", &g_fn_GetPlayerEdict, kRequired},
    {"amx_Push", &g_fn_amx_Push, kRequired},
    {"SetPlayerTeamInfo", &g_fn_SetPlayerTeamInfo, kRequired},
    {"PlayerPropAddr", &g_fn_PlayerPropAddr, kRequired},
    {"RegAuthFunc", &g_fn_RegAuthFunc, kRequired},
    {"UnregAuthFunc", &g_fn_UnregAuthFunc, kRequired},
    {"FindLibrary", &g_fn_FindLibrary, kRequired},
    {"AddLibraries", &g_fn_AddLibraries, kRequired},
    {"RemoveLibraries", &g_fn_RemoveLibraries, kRequired},
    {"OverrideNatives", &g_fn_OverrideNatives, kRequired},
    {"GetLocalInfo", &g_fn_GetLocalInfo, kRequired},
    {"AmxReregister", &g_fn_AmxReregister, kRequired},
    {"MessageBlock", &g_fn_MessageBlock, kRequired},
    {"CellToReal", &g_fn_CellToReal, kRequired},
    {"RealToCell", &g_fn_RealToCell, kRequired},
    {"GetEngineFuncs", &g_fn_GetEngineFuncs, kOptional},
    {"GetGlobalVars", &g_fn_GetGlobalVars, kOptional},
    {"IsExtensionMode", &g_fn_IsExtensionMode, kOptional},
    {"GetRehldsApi", &g_fn_GetRehldsApi, kOptional},
    {"GetRehldsHookchains", &g_fn_GetRehldsHookchains, kOptional},
    {"GetRehldsFuncs", &g_fn_GetRehldsFuncs, kOptional},
    {"GetRehldsServerData", &g_fn_GetRehldsServerData, kOptional},
    {"GetRehldsMessageManager", &g_fn_GetRehldsMessageManager, kOptional},
    {"GetGameDllFuncs", &g_fn_GetGameDllFuncs, kOptional},
    {"GetUserMsgId", &g_fn_GetUserMsgId, kOptional},
    {"RegModuleMsgHandler", &g_fn_RegModuleMsgHandler, kOptional},
    {"UnregModuleMsgHandler", &g_fn_UnregModuleMsgHandler, kOptional},
    {"RegModuleMsgBeginHandler", &g_fn_RegModuleMsgBeginHandler, kOptional},
};

static_assert(sizeof(kHostFunctions) / sizeof(kHostFunctions[0]) == 96,
              "the module asks the host for 96 functions");

void StoreInSlot(void* slot, void* fn) {
    // Slots are typed function pointers or void*; all are one pointer wide.
    memcpy(slot, &fn, sizeof fn);
}

}  // namespace

static_assert(sizeof(PFN_GET_AMXSTRING) == sizeof(void*), "slots hold one pointer");

// ---- Entry points.

int ZARVO_Query(int* interfaceVersion, zarvo_module_info_s* moduleInfo) {
    if (!interfaceVersion || !moduleInfo) {
        return ZARVO_PARAM;
    }
    if (*interfaceVersion != ZARVO_INTERFACE_VERSION) {
        *interfaceVersion = ZARVO_INTERFACE_VERSION;
        return ZARVO_IFVERS;
    }
    moduleInfo->name = g_ModuleInfo.name;
    moduleInfo->author = g_ModuleInfo.author;
    moduleInfo->version = g_ModuleInfo.version;
    moduleInfo->reload = g_ModuleInfo.reload;
    moduleInfo->logtag = g_ModuleInfo.logtag;
    moduleInfo->library = g_ModuleInfo.library;
    moduleInfo->libclass = g_ModuleInfo.libclass;
    return ZARVO_OK;
}

int ZARVO_CheckGame(const char* /*game*/) {
    return ZARVO_GAME_OK;
}

int ZARVO_Attach(PFN_REQ_FNPTR reqFnptrFunc) {
    if (!reqFnptrFunc) {
        return ZARVO_PARAM;
    }
    g_fn_RequestFunction = reqFnptrFunc;
    for (const HostFunctionBinding& binding : kHostFunctions) {
        void* fn = reqFnptrFunc(binding.name);
        StoreInSlot(binding.slot, fn);
        if (!fn && binding.need == kRequired) {
            return ZARVO_FUNC_NOT_PRESENT;
        }
    }
    OnZarvoAttach();
    return ZARVO_OK;
}

int ZARVO_Detach() {
    OnZarvoDetach();
    return ZARVO_OK;
}

int ZARVO_PluginsLoaded() {
    return ZARVO_OK;
}

void ZARVO_PluginsUnloaded() {
    OnPluginsUnloaded();
}

void ZARVO_PluginsUnloading() {}

// ---- Script errors.

void MF_LogError(AMX* amx, int err, const char* fmt, ...) {
    // Longer messages are cut at 3070 characters rather than lost.
    char msg[3072];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg) - 1, fmt, ap);
    va_end(ap);
    g_fn_LogError(amx, err, "[%s] %s", MODULE_LOGTAG, msg);
}

void MF_Log(const char* fmt, ...) {
    char msg[3072];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg) - 1, fmt, ap);
    va_end(ap);
    g_fn_Log("[%s] %s", MODULE_LOGTAG, msg);
}

// ---- Allocation. Everything the module creates with new comes zero-filled
// from calloc. Callers never check for null: there is nothing sound to do
// without the memory, so exhaustion ends the process.

static void* AllocateZeroed(size_t n) {
    void* p = calloc(1, n);
    if (!p && n != 0) {
        fputs("OUT OF MEMORY\n", stderr);
        abort();
    }
    return p;
}

void* operator new(size_t n) {
    return AllocateZeroed(n);
}

void* operator new[](size_t n) {
    return AllocateZeroed(n);
}

void operator delete(void* p) noexcept {
    if (p) {
        free(p);
    }
}

void operator delete[](void* p) noexcept {
    if (p) {
        free(p);
    }
}

// The compiler calls the sized forms when it knows the object's size.
void operator delete(void* p, size_t) noexcept {
    ::operator delete(p);
}

void operator delete[](void* p, size_t) noexcept {
    ::operator delete[](p);
}

// Called only through a broken vtable (an object used while, or after, it is
// destroyed). Returning would carry on with whatever the caller expected the
// call to produce, so the process ends here, saying why.
extern "C" void __cxa_pure_virtual() {
    fputs("PURE VIRTUAL CALL\n", stderr);
    abort();
}
