#ifndef ZARVO_HOST_HOSTFUNCTIONS_H
#define ZARVO_HOST_HOSTFUNCTIONS_H

#include <stddef.h>

// The functions the host offers modules by name: the 96 Zarvo host functions
// (thirteen work for real, the others are stand-ins that report each call on
// stderr and return 0), then whatever modules published with
// "RegisterFunction". Names given with --without, and the two frame
// functions under --no-frames, are answered with null.

// The lookup callback handed to every module at attach.
void* RequestFunction(const char* name);

// Publishes a module's function; the first one published under a name stays.
void PublishFunction(void* function, const char* name);

// How many names were asked for, and how many answered, since the last reset;
// for reporting on the handshake.
struct LookupCounts {
    int requested = 0;
    int answered = 0;
    const char* lastName = nullptr;
};
void ResetLookupCounts();
LookupCounts CurrentLookupCounts();

#endif
