#ifndef ZARVO_HOST_NATIVEREGISTRY_H
#define ZARVO_HOST_NATIVEREGISTRY_H

#include <Embryo.h>

#include "zarvomodule.h"

// The natives modules register with "AddNatives", callable by every script.
//
// Embryo binds natives per program, by name, and only before the program's
// machine is set up; the first native added under a name wins. So the host
// keeps the registered list and adds all of it to each program it loads.
// Each native is reached through a trampoline of its own, which records the
// native being run so that errors can name it.

// Registers one native; false (with a message on stderr) when the name is
// already registered or the table of trampolines is full.
bool RegisterNative(const char* name, AMX_NATIVE func);

// Adds every registered native to a program that has not been set up yet.
void AddRegisteredNatives(Embryo_Program* program);

int RegisteredNativeCount();
const char* RegisteredNativeName(int i);

// The name of the registered native running now, or null.
const char* CurrentNativeName();

#endif
