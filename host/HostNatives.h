#ifndef ZARVO_HOST_HOSTNATIVES_H
#define ZARVO_HOST_HOSTNATIVES_H

#include <Embryo.h>

#include <functional>

// The host's own natives, declared for scripts in include/zarvo_host.inc:
//   print(const text[])  writes the text to stdout as it stands, at once.
//   host_crash()         ends the process with SIGKILL: no clean-up at all.
//   host_plugins_unloaded()
//                        tells every module now that the plug-ins were
//                        unloaded, as the host does once at the end of a run,
//                        so that a script can see what a module does after it.
// Embryo's printf goes to its log, not to stdout, hence print.
void AddHostNatives(Embryo_Program* program);

// What host_plugins_unloaded() does; until it is set, the native does nothing
// and returns 0.
void SetPluginsUnloadedHandler(std::function<void()> handler);

#endif
