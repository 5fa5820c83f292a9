#ifndef ZARVO_HOST_HOSTNATIVES_H
#define ZARVO_HOST_HOSTNATIVES_H

#include <Embryo.h>

// The host's own natives, declared for scripts in include/zarvo_host.inc:
//   print(const text[])  writes the text to stdout as it stands, at once.
//   host_crash()         ends the process with SIGKILL: no clean-up at all.
// Embryo's printf goes to its log, not to stdout, hence print.
void AddHostNatives(Embryo_Program* program);

#endif
