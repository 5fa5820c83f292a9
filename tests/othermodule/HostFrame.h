#ifndef OTHERMODULE_HOSTFRAME_H
#define OTHERMODULE_HOSTFRAME_H

// The little of the Zarvo module interface this module needs, declared here
// from the host's contract rather than taken from Cofrin's frame: the point of
// this module is to be built apart from Cofrin, by another compiler, and still
// work with it.

#include <stddef.h>
#include <stdint.h>

typedef int32_t cell;
struct tagAMX;
typedef struct tagAMX AMX;

// params[0]: the byte count of the arguments; params[1] onward: the arguments.
typedef cell (*AMX_NATIVE)(AMX* amx, cell* params);
struct AMX_NATIVE_INFO {
    const char* name;
    AMX_NATIVE func;
};

// Seven 32-bit fields, filled in by ZARVO_Query.
struct zarvo_module_info_s {
    const char* name;
    const char* author;
    const char* version;
    int32_t reload;
    const char* logtag;
    const char* library;
    const char* libclass;
};

enum { ZARVO_OK = 0, ZARVO_IFVERS = 1, ZARVO_PARAM = 2, ZARVO_FUNC_NOT_PRESENT = 3 };
enum { ZARVO_GAME_OK = 0 };
enum { ZARVO_INTERFACE_VERSION = 4 };

typedef void* (*PFN_REQ_FNPTR)(const char* name);

typedef char* (*PFN_GET_AMXSTRING)(AMX* amx, cell addr, int buffer, int* len);
typedef int (*PFN_SET_AMXSTRING)(AMX* amx, cell addr, const char* text, int max);
typedef cell* (*PFN_GET_AMXADDR)(AMX* amx, cell addr);
typedef const char* (*PFN_GET_LOCALINFO)(const char* name, const char* def);
typedef int (*PFN_ADD_NATIVES)(const AMX_NATIVE_INFO* natives);

#define ZARVO_EXPORT extern "C" __attribute__((visibility("default")))

#endif
