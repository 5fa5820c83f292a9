#ifndef COFRIN_COFRINFILE_H
#define COFRIN_COFRINFILE_H

#include <stdint.h>

#include "AString.h"
#include "EntryLimits.h"
#include "VaultMap.h"

// The vault file: a snapshot of all entries of one vault.
//
// All integers are little-endian, with no padding between fields, and there
// is no checksum or trailer.
//
//     offset size type    field
//     0      4    uint32  magic 0x634F4652 (bytes 52 46 4F 63)
//     4      2    uint16  version 0x0200 (bytes 00 02)
//     6      4    int32   entry count; 0 or less means no records
//     10     ...          `count` entry records, back to back:
//
//     0      4    int32   stamp (seconds since the epoch; 0 = permanent)
//     4      1    uint8   K, key length
//     5      2    uint16  V, value length
//     7      K    bytes   key, no terminator
//     7+K    V    bytes   value, no terminator
//
// Records follow the map's slot order. An empty map is the 10 bytes
// 52 46 4F 63 00 02 00 00 00 00. Keys and values hold no NUL byte; a reader
// that meets one ends the string there. Bytes after the last counted record
// are never read.

static const uint32_t VAULT_MAGIC = 0x634F4652;
static const uint16_t VAULT_VERSION = 0x0200;

// How a load ended.
enum VaultError : uint32_t {
    Vault_Ok = 0,       // header read; count <= 0, or all counted records read
    Vault_NoFile = 1,   // the file cannot be opened for reading
    Vault_BadFile = 2,  // the first four bytes are not the magic
    Vault_OldFile = 3,  // another format version
    Vault_Read = 4,     // the file ends (or a read fails) inside the header or a record
};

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

// The journal that belongs to a vault file: a path ending in ".vault" has
// that ending replaced by ".journal", any other path gets ".journal"
// appended. Only the ending counts, so no two vault files of the natives
// (always "<name>.vault") share a journal, whatever their names or
// directories hold: a shared journal would replay one vault's changes into
// another and be emptied under the first one's feet.
AString JournalPathFor(const char* vaultPath);

// Copies the file at `path` to a new file "<path>.bad-<unix time>" (with
// "-2", "-3", ... added when that name is taken) and syncs it. An existing
// file is never overwritten. True when the copy is complete, or when the file
// is missing or empty and there is nothing to keep.
bool PreserveUnreadableFile(const char* path);

// Moves a file that exists but cannot be read (its journal, say) out of the
// way to a new name "<path>.bad-<unix time>" as above, so that nothing
// replaces or deletes bytes that were never looked at. True when moved.
bool SetAsideUnreadableFile(const char* path);

#endif
