#ifndef COFRIN_SDK_ZARVOMODULE_H
#define COFRIN_SDK_ZARVOMODULE_H

// The frame through which the Zarvo host and a module meet: the exported
// entry points, the module record, the host functions the module binds by
// name at attach, script-error reporting and the script-facing AMX types.
//
// The host calls everything here on its one main thread.

#include <stddef.h>
#include <stdint.h>

// ---- Script-facing types of the Pawn abstract machine.

// A script cell: arguments, results and script addresses are cells.
typedef int32_t cell;

// The host's script instance. The module only passes it back to the host.
struct tagAMX;
typedef struct tagAMX AMX;

// A native: params[0] is the byte count of the arguments (4 per argument),
// params[1] onward are the arguments; strings, arrays and by-reference
// arguments come as script addresses.
typedef cell (*AMX_NATIVE)(AMX* amx, cell* params);

// A native table entry; a table ends with an entry whose name and func are
// both null.
typedef struct tagAMX_NATIVE_INFO {
    const char* name;
    AMX_NATIVE func;
} AMX_NATIVE_INFO;

// The error code a native reports its own failures with.
enum { AMX_ERR_NATIVE = 10 };

// ---- Handshake.

enum {
    ZARVO_OK = 0,
    ZARVO_IFVERS = 1,           // version mismatch; the supported one is written back
    ZARVO_PARAM = 2,            // a pointer argument was null
    ZARVO_FUNC_NOT_PRESENT = 3  // the host lacks a required function
};

enum { ZARVO_GAME_OK = 0, ZARVO_GAME_BAD = 1 };

// The only module interface version this module speaks.
enum { ZARVO_INTERFACE_VERSION = 4 };

// The module record, copied field by field into a record the host owns. The
// host reads it with exactly this layout: seven 32-bit fields, 28 bytes.
struct zarvo_module_info_s {
    const char* name;
    const char* author;
    const char* version;
    int32_t reload;
    const char* logtag;
    const char* library;
    const char* libclass;
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(zarvo_module_info_s) == 28, "the host reads a 28-byte module record");
#endif

// The host's lookup callback: the address of the named host function, or null
// when the host has none.
typedef void* (*PFN_REQ_FNPTR)(const char* name);

// ---- Host functions the module calls; all others are only stored.

typedef char* (*PFN_GET_AMXSTRING)(AMX* amx, cell addr, int buffer, int* len);
typedef int (*PFN_SET_AMXSTRING)(AMX* amx, cell addr, const char* text, int max);
typedef cell* (*PFN_GET_AMXADDR)(AMX* amx, cell addr);
typedef cell (*PFN_REAL_TO_CELL)(float value);
typedef void (*PFN_LOG)(const char* fmt, ...);
typedef void (*PFN_LOG_ERROR)(AMX* amx, int err, const char* fmt, ...);
typedef char* (*PFN_BUILD_PATHNAME)(const char* fmt, ...);
typedef char* (*PFN_BUILD_PATHNAME_R)(char* buffer, size_t size, const char* fmt, ...);
typedef const char* (*PFN_GET_LOCALINFO)(const char* name, const char* def);
typedef int (*PFN_ADD_NATIVES)(const AMX_NATIVE_INFO* natives);
typedef void (*PFN_REGISTER_FUNCTION)(void* function, const char* name);
// The host calls a registered frame function once per server frame, on its
// main thread, until it is unregistered.
typedef void (*PFN_MODULE_FRAME_FUNC)();
typedef void (*PFN_REG_MODULE_FRAME_FUNC)(PFN_MODULE_FRAME_FUNC function);

extern PFN_REQ_FNPTR g_fn_RequestFunction;
extern PFN_GET_AMXSTRING g_fn_GetAmxString;
extern PFN_SET_AMXSTRING g_fn_SetAmxString;
extern PFN_GET_AMXADDR g_fn_GetAmxAddr;
extern PFN_REAL_TO_CELL g_fn_RealToCell;
extern PFN_LOG g_fn_Log;
extern PFN_LOG_ERROR g_fn_LogError;
extern PFN_BUILD_PATHNAME g_fn_BuildPathname;
extern PFN_BUILD_PATHNAME_R g_fn_BuildPathnameR;
extern PFN_GET_LOCALINFO g_fn_GetLocalInfo;
extern PFN_ADD_NATIVES g_fn_AddNatives;
extern PFN_REGISTER_FUNCTION g_fn_RegisterFunction;
// Optional: null when the host has no frames to offer.
extern PFN_REG_MODULE_FRAME_FUNC g_fn_RegModuleFrameFunc;
extern PFN_REG_MODULE_FRAME_FUNC g_fn_UnregModuleFrameFunc;

// ---- Exported entry points, found by the host under these plain names.

#define ZARVO_EXPORT extern "C" __attribute__((visibility("default")))

ZARVO_EXPORT int ZARVO_Query(int* interfaceVersion, zarvo_module_info_s* moduleInfo);
ZARVO_EXPORT int ZARVO_CheckGame(const char* game);
ZARVO_EXPORT int ZARVO_Attach(PFN_REQ_FNPTR reqFnptrFunc);
ZARVO_EXPORT int ZARVO_Detach();
ZARVO_EXPORT int ZARVO_PluginsLoaded();
ZARVO_EXPORT void ZARVO_PluginsUnloaded();
ZARVO_EXPORT void ZARVO_PluginsUnloading();

// ---- Hooks the frame calls; the module provides them.

// Once at the end of every successful ZARVO_Attach, after all slots are bound.
void OnZarvoAttach();
// From every ZARVO_PluginsUnloaded.
void OnPluginsUnloaded();
// From every ZARVO_Detach, the last call the host makes before it unloads
// the module.
void OnZarvoDetach();

// Reports a script error to the host, tagged with the module's log tag. The
// formatted message is cut to 3070 characters.
void MF_LogError(AMX* amx, int err, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Writes a line to the server's log (the host's "Log"), tagged with the
// module's log tag; cut like MF_LogError's messages.
void MF_Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
