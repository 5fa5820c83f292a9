#ifndef COFRIN_SHARED_SHAREDHOOKS_H
#define COFRIN_SHARED_SHAREDHOOKS_H

#include "JournalSync.h"

class Cofrin;

// Where the script interface meets replication. A vault is shared when its
// name starts with "shared/" and cofrin_shared names a Redis; otherwise
// these do nothing, and the vault is a local vault like any other.

// Whether `name` may be opened now: false (logged once) for a shared name
// while cofrin_shared_id is not 1..255.
bool SharedOpenAllowed(const char* name);
// After a successful Open: shares the vault when its name asks for it. The
// first shared vault adds replication's step to the frame's work
// (ServerFrame.h).
void ShareIfNamed(Cofrin* vault, const char* name, JournalSync sync);
// Before a vault closes.
void StopSharing(Cofrin* vault);
// At plug-ins unload, before the vaults close.
void StopSharingAll();

#endif
