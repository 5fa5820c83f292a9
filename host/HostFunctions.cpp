#include "HostFunctions.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "HostFrames.h"
#include "HostServices.h"
#include "Options.h"

namespace {

// The Zarvo host functions, in the order modules ask for them.
const char* const kHostFunctionNames[] = {
    "BuildPathname",
    "BuildPathnameR",
    "PrintSrvConsole",
    "GetModname",
    "Log",
    "LogError",
    "MergeDefinitionFile",
    "Format",
    "RegisterFunction",
    "RegisterFunctionEx",
    "GetConfigManager",
    "RegModuleFrameFunc",
    "UnregModuleFrameFunc",
    "GetAmxScript",
    "FindAmxScriptByAmx",
    "FindAmxScriptByName",
    "LoadAmxScript",
    "LoadAmxScriptEx",
    "UnloadAmxScript",
    "GetAmxScriptName",
    "SetAmxString",
    "SetAmxStringUTF8Char",
    "SetAmxStringUTF8Cell",
    "GetAmxString",
    "GetAmxStringNull",
    "GetAmxStringLen",
    "FormatAmxString",
    "CopyAmxMemory",
    "GetAmxAddr",
    "GetAmxVectorNull",
    "amx_Exec",
    "amx_Execv",
    "amx_FindPublic",
    "amx_Allot",
    "amx_FindNative",
    "AddNatives",
    "AddNewNatives",
    "RaiseAmxError",
    "RegisterForward",
    "RegisterSPForward",
    "RegisterSPForwardByName",
    "UnregisterSPForward",
    "ExecuteForward",
    "PrepareCellArray",
    "PrepareCharArray",
    "PrepareCellArrayA",
    "PrepareCharArrayA",
    "IsPlayerValid",
    "GetPlayerName",
    "GetPlayerIP",
    "IsPlayerInGame",
    "IsPlayerBot",
    "IsPlayerAuthorized",
    "GetPlayerTime",
    "GetPlayerPlayTime",
    "GetPlayerCurweapon",
    "GetPlayerTeamID",
    "GetPlayerTeam",
    "GetPlayerDeaths",
    "GetPlayerMenu",
    "GetPlayerKeys",
    "IsPlayerAlive",
    "GetPlayerFrags",
    "IsPlayerConnecting",
    "IsPlayerHLTV",
    "GetPlayerArmor",
    "GetPlayerHealth",
    "GetPlayerFlags",
    "GetPlayerEdict",
    "amx_Push",
    "SetPlayerTeamInfo",
    "PlayerPropAddr",
    "RegAuthFunc",
    "UnregAuthFunc",
    "FindLibrary",
    "AddLibraries",
    "RemoveLibraries",
    "OverrideNatives",
    "GetLocalInfo",
    "AmxReregister",
    "MessageBlock",
    "CellToReal",
    "RealToCell",
    "GetEngineFuncs",
    "GetGlobalVars",
    "IsExtensionMode",
    "GetRehldsApi",
    "GetRehldsHookchains",
    "GetRehldsFuncs",
    "GetRehldsServerData",
    "GetRehldsMessageManager",
    "GetGameDllFuncs",
    "GetUserMsgId",
    "RegModuleMsgHandler",
    "UnregModuleMsgHandler",
    "RegModuleMsgBeginHandler",
};
constexpr size_t kHostFunctionCount = sizeof(kHostFunctionNames) / sizeof(kHostFunctionNames[0]);
static_assert(kHostFunctionCount == 96, "the Zarvo host offers 96 functions");

void ReportStandIn(const char* name) {
    fprintf(stderr, "zarvo-host: stand-in host function \"%s\" called\n", name);
}

// Stand-ins take any arguments: callers clean up the stack on i386.
template <size_t I>
void* StandIn() {
    ReportStandIn(kHostFunctionNames[I]);
    return nullptr;
}

// The one stand-in whose result comes back in a floating-point register.
float StandInCellToReal() {
    ReportStandIn("CellToReal");
    return 0.0f;
}

template <size_t... I>
std::array<void*, sizeof...(I)> MakeStandIns(std::index_sequence<I...>) {
    return {reinterpret_cast<void*>(&StandIn<I>)...};
}

struct NamedFunction {
    const char* name;
    void* function;
};

const NamedFunction kRealFunctions[] = {
    {"BuildPathname", reinterpret_cast<void*>(&HostBuildPathname)},
    {"BuildPathnameR", reinterpret_cast<void*>(&HostBuildPathnameR)},
    {"Log", reinterpret_cast<void*>(&HostLog)},
    {"LogError", reinterpret_cast<void*>(&HostLogError)},
    {"RegisterFunction", reinterpret_cast<void*>(&HostRegisterFunction)},
    {"SetAmxString", reinterpret_cast<void*>(&HostSetAmxString)},
    {"GetAmxString", reinterpret_cast<void*>(&HostGetAmxString)},
    {"GetAmxAddr", reinterpret_cast<void*>(&HostGetAmxAddr)},
    {"AddNatives", reinterpret_cast<void*>(&HostAddNatives)},
    {"GetLocalInfo", reinterpret_cast<void*>(&HostGetLocalInfo)},
    {"RealToCell", reinterpret_cast<void*>(&HostRealToCell)},
    {"RegModuleFrameFunc", reinterpret_cast<void*>(&HostRegModuleFrameFunc)},
    {"UnregModuleFrameFunc", reinterpret_cast<void*>(&HostUnregModuleFrameFunc)},
    {"CellToReal", reinterpret_cast<void*>(&StandInCellToReal)},
};

// Index i answers kHostFunctionNames[i].
std::array<void*, kHostFunctionCount> BuildHostFunctions() {
    std::array<void*, kHostFunctionCount> table =
        MakeStandIns(std::make_index_sequence<kHostFunctionCount>());
    for (const NamedFunction& real : kRealFunctions) {
        for (size_t i = 0; i < kHostFunctionCount; i++) {
            if (strcmp(kHostFunctionNames[i], real.name) == 0) {
                table[i] = real.function;
            }
        }
    }
    return table;
}

// Must stay below the tables it is built from, since objects in one file are initialised in order
// of definition.
const std::array<void*, kHostFunctionCount> g_HostFunctions = BuildHostFunctions();

struct Published {
    // An own copy, so the publisher's string need not outlive the call.
    std::string name;
    void* function;
};
std::vector<Published> g_Published;

LookupCounts g_Counts;

bool IsFrameFunction(const char* name) {
    return strcmp(name, "RegModuleFrameFunc") == 0 || strcmp(name, "UnregModuleFrameFunc") == 0;
}

void* Find(const char* name) {
    // Checked before both tables, so a withheld name is refused even if something was published
    // under it.
    if (Options().without.count(name) || (Options().noFrames && IsFrameFunction(name))) {
        return nullptr;
    }
    for (size_t i = 0; i < kHostFunctionCount; i++) {
        if (strcmp(kHostFunctionNames[i], name) == 0) {
            return g_HostFunctions[i];
        }
    }
    // Reached only when no host name matched, so a published function cannot replace one of the
    // host's own.
    for (const Published& p : g_Published) {
        if (p.name == name) {
            return p.function;
        }
    }
    return nullptr;
}

}  // namespace

void* RequestFunction(const char* name) {
    // A null name leaves the counters as they were.
    if (!name) {
        return nullptr;
    }
    void* function = Find(name);
    // Refused lookups count as requested too: three requests with one withheld give requested 3
    // and answered 2, and lastName is the latest name whether or not it was found.
    g_Counts.requested++;
    g_Counts.answered += function ? 1 : 0;
    g_Counts.lastName = name;
    return function;
}

void PublishFunction(void* function, const char* name) {
    // The first function under a name stays, so later lookups return the same pointer that earlier
    // ones got.
    for (const Published& p : g_Published) {
        if (p.name == name) {
            fprintf(stderr, "zarvo-host: \"%s\" was published already; keeping the first\n", name);
            return;
        }
    }
    g_Published.push_back({name, function});
    if (Options().verbose) {
        fprintf(stderr, "zarvo-host: function \"%s\" published\n", name);
    }
}

void ResetLookupCounts() {
    // Clears the last name along with the numbers; published functions stay available.
    g_Counts = LookupCounts();
}

LookupCounts CurrentLookupCounts() {
    // Returns a copy, which later lookups do not change.
    return g_Counts;
}
