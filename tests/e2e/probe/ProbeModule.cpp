// zarvo_probe_i386.so: a second module for end-to-end tests of zarvo-host.
// Its natives hand script arguments straight to the host functions a module
// uses, so that scripts can check what the host does with them. It publishes
// "ProbeAnswer" and can look up any name, as another module would.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zarvomodule.h"

namespace {

PFN_REQ_FNPTR g_Request;
PFN_GET_AMXSTRING g_GetString;
PFN_SET_AMXSTRING g_SetString;
PFN_GET_AMXADDR g_GetAddr;
PFN_REAL_TO_CELL g_RealToCell;
PFN_LOG_ERROR g_LogError;
PFN_BUILD_PATHNAME g_BuildPath;
PFN_BUILD_PATHNAME_R g_BuildPathR;
PFN_GET_LOCALINFO g_LocalInfo;

int ProbeAnswer() {
    return 42;
}

// probe_echo(const text[], dest[], max): GetAmxString then SetAmxString;
// returns what SetAmxString returned.
cell ProbeEcho(AMX* amx, cell* params) {
    char* text = g_GetString(amx, params[1], 0, nullptr);
    return g_SetString(amx, params[2], text, params[3]);
}

// probe_length(const text[]): the length GetAmxString reports.
cell ProbeLength(AMX* amx, cell* params) {
    int len = -1;
    g_GetString(amx, params[1], 0, &len);
    return len;
}

// probe_pair(const a[], const b[], dest[], max): a into buffer 0, b into
// buffer 1, then "a|b" from both copies.
cell ProbePair(AMX* amx, cell* params) {
    char* a = g_GetString(amx, params[1], 0, nullptr);
    char* b = g_GetString(amx, params[2], 1, nullptr);
    static char joined[2 * 65536 + 2];
    snprintf(joined, sizeof joined, "%s|%s", a, b);
    return g_SetString(amx, params[3], joined, params[4]);
}

// probe_store(&Float:f, const number[], &whole): f = RealToCell(strtof), and
// whole = the number's integer part, both through GetAmxAddr.
cell ProbeStore(AMX* amx, cell* params) {
    const char* number = g_GetString(amx, params[2], 0, nullptr);
    float f = strtof(number, nullptr);
    *g_GetAddr(amx, params[1]) = g_RealToCell(f);
    *g_GetAddr(amx, params[3]) = cell(f);
    return 1;
}

// probe_log(const text[]): reports the text as a native error.
cell ProbeLog(AMX* amx, cell* params) {
    g_LogError(amx, AMX_ERR_NATIVE, "[%s] %s", "Probe", g_GetString(amx, params[1], 0, nullptr));
    return 1;
}

// probe_path(const path[], dest[], max): BuildPathname("%s", path).
cell ProbePath(AMX* amx, cell* params) {
    const char* path = g_BuildPath("%s", g_GetString(amx, params[1], 0, nullptr));
    return g_SetString(amx, params[2], path, params[3]);
}

// probe_path_r(const path[], dest[], max, size): BuildPathnameR into a
// buffer of `size` bytes.
cell ProbePathR(AMX* amx, cell* params) {
    char buffer[256];
    memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    size_t size = size_t(params[4]) < sizeof buffer ? size_t(params[4]) : sizeof buffer;
    g_BuildPathR(buffer, size, "%s", g_GetString(amx, params[1], 0, nullptr));
    return g_SetString(amx, params[2], buffer, params[3]);
}

// probe_localinfo(const key[], const def[], dest[], max).
cell ProbeLocalInfo(AMX* amx, cell* params) {
    const char* key = g_GetString(amx, params[1], 0, nullptr);
    const char* def = g_GetString(amx, params[2], 1, nullptr);
    return g_SetString(amx, params[3], g_LocalInfo(key, def), params[4]);
}

// probe_has(const name[]): 1 when the host's lookup answers the name.
cell ProbeHas(AMX* amx, cell* params) {
    return g_Request(g_GetString(amx, params[1], 0, nullptr)) ? 1 : 0;
}

// probe_answer(): calls the published "ProbeAnswer" found by lookup.
cell ProbeCallAnswer(AMX*, cell*) {
    typedef int (*AnswerFn)();
    AnswerFn answer = reinterpret_cast<AnswerFn>(g_Request("ProbeAnswer"));
    return answer ? answer() : -1;
}

// probe_call(const name[]): calls a host function that takes no arguments.
cell ProbeCall(AMX* amx, cell* params) {
    typedef void* (*NoArgs)();
    NoArgs fn = reinterpret_cast<NoArgs>(g_Request(g_GetString(amx, params[1], 0, nullptr)));
    return fn && fn() ? 1 : 0;
}

// Frames the probe's frame function has seen since probe_frames_start().
int g_Frames;

void ProbeFrame() {
    g_Frames++;
}

// probe_frames_start(): registers the probe's frame function; 0 when the host
// offers no frames.
cell ProbeFramesStart(AMX*, cell*) {
    PFN_REG_MODULE_FRAME_FUNC reg =
        reinterpret_cast<PFN_REG_MODULE_FRAME_FUNC>(g_Request("RegModuleFrameFunc"));
    if (!reg) {
        return 0;
    }
    g_Frames = 0;
    reg(ProbeFrame);
    return 1;
}

// probe_frames(): the frames seen so far.
cell ProbeFrames(AMX*, cell*) {
    return g_Frames;
}

// probe_frames_stop(): unregisters the frame function.
cell ProbeFramesStop(AMX*, cell*) {
    PFN_REG_MODULE_FRAME_FUNC unreg =
        reinterpret_cast<PFN_REG_MODULE_FRAME_FUNC>(g_Request("UnregModuleFrameFunc"));
    if (!unreg) {
        return 0;
    }
    unreg(ProbeFrame);
    return 1;
}

const AMX_NATIVE_INFO kNatives[] = {
    {"probe_echo", ProbeEcho},
    {"probe_length", ProbeLength},
    {"probe_pair", ProbePair},
    {"probe_store", ProbeStore},
    {"probe_log", ProbeLog},
    {"probe_path", ProbePath},
    {"probe_path_r", ProbePathR},
    {"probe_localinfo", ProbeLocalInfo},
    {"probe_has", ProbeHas},
    {"probe_answer", ProbeCallAnswer},
    {"probe_call", ProbeCall},
    {"probe_frames_start", ProbeFramesStart},
    {"probe_frames", ProbeFrames},
    {"probe_frames_stop", ProbeFramesStop},
    {nullptr, nullptr},
};

template <typename Fn>
bool Bind(const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(g_Request(name));
    return *slot != nullptr;
}

}  // namespace

int ZARVO_Query(int* interfaceVersion, zarvo_module_info_s* info) {
    if (!interfaceVersion || !info) {
        return ZARVO_PARAM;
    }
    if (*interfaceVersion != ZARVO_INTERFACE_VERSION) {
        *interfaceVersion = ZARVO_INTERFACE_VERSION;
        return ZARVO_IFVERS;
    }
    *info = {"Probe", "Cofrin tests", "1", 0, "Probe", "probe", ""};
    return ZARVO_OK;
}

int ZARVO_CheckGame(const char*) {
    return ZARVO_GAME_OK;
}

int ZARVO_Attach(PFN_REQ_FNPTR request) {
    if (!request) {
        return ZARVO_PARAM;
    }
    g_Request = request;
    PFN_ADD_NATIVES addNatives;
    PFN_REGISTER_FUNCTION registerFunction;
    if (!Bind("GetAmxString", &g_GetString) || !Bind("SetAmxString", &g_SetString) ||
        !Bind("GetAmxAddr", &g_GetAddr) || !Bind("RealToCell", &g_RealToCell) ||
        !Bind("LogError", &g_LogError) || !Bind("BuildPathname", &g_BuildPath) ||
        !Bind("BuildPathnameR", &g_BuildPathR) || !Bind("GetLocalInfo", &g_LocalInfo) ||
        !Bind("AddNatives", &addNatives) || !Bind("RegisterFunction", &registerFunction)) {
        return ZARVO_FUNC_NOT_PRESENT;
    }
    addNatives(kNatives);
    registerFunction(reinterpret_cast<void*>(&ProbeAnswer), "ProbeAnswer");
    return ZARVO_OK;
}

int ZARVO_Detach() {
    return ZARVO_OK;
}

int ZARVO_PluginsLoaded() {
    return ZARVO_OK;
}

void ZARVO_PluginsUnloaded() {}

void ZARVO_PluginsUnloading() {}
