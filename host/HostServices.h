#ifndef ZARVO_HOST_HOSTSERVICES_H
#define ZARVO_HOST_HOSTSERVICES_H

#include <stddef.h>

#include "zarvomodule.h"

// The host functions that work for real, with the signatures modules call
// them by. The AMX they receive is the Embryo program of a loaded script.

// Script strings. GetAmxString copies into one of four host buffers (0..3)
// of 65535 bytes plus terminator; copies in different buffers stay valid
// together, until the next copy into the same buffer.
char* HostGetAmxString(AMX* amx, cell addr, int buffer, int* len);
int HostSetAmxString(AMX* amx, cell addr, const char* text, int max);
cell* HostGetAmxAddr(AMX* amx, cell addr);
cell HostRealToCell(float value);

// The server's log: prints the message on stderr, with a line break after it
// when it has none.
void HostLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints the error, against the script and the native running, on stderr.
void HostLogError(AMX* amx, int err, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Paths: the formatted path, resolved against --basedir unless absolute.
char* HostBuildPathname(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
char* HostBuildPathnameR(char* buffer, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

const char* HostGetLocalInfo(const char* name, const char* def);

// Registration: natives for every script loaded afterwards, and functions
// that modules find through the lookup.
int HostAddNatives(const AMX_NATIVE_INFO* natives);
void HostRegisterFunction(void* function, const char* name);

#endif
