#ifndef COFRIN_VAULTFILE_H
#define COFRIN_VAULTFILE_H

#include "VaultFormat.h"
#include "VaultMap.h"

// Reading and writing a whole snapshot (layout in VaultFormat.h).

// Merges the file's records into `map` (a key seen again takes the later
// record's value and stamp). Records read before a failure stay in the map.
VaultError ReadVaultFile(const char* path, VaultMap* map);

// Replaces the file at `path` by a snapshot of `map`, atomically: the bytes
// go to "<path>.tmp" in the same directory, which is synced and then renamed
// over `path`, and the directory is synced. On any failure the old file is
// left as it was, the temporary file is removed and the result is false.
// Save_NoSync skips both syncs, leaving durability to the kernel; the vault
// never uses it, it lets a benchmark time the writing apart from the syncing.
enum SaveSync { Save_Durable, Save_NoSync };
bool WriteVaultFile(const char* path, VaultMap& map, SaveSync sync = Save_Durable);

#endif
