#ifndef COFRIN_VAULTFILE_H
#define COFRIN_VAULTFILE_H

#include "AString.h"
#include "FileStatus.h"
#include "VaultFormat.h"
#include "VaultMap.h"

// Reading and writing a whole snapshot (layout in VaultFormat.h).

// What a load took otherwise than the file holds it, though it read the file
// to its last counted record: a save of what was loaded would lose bytes, so
// the vault keeps such a file aside first. A bit set of these.
enum VaultAnomaly : uint32_t {
    VaultAnomaly_None = 0,
    VaultAnomaly_NegativeCount = 1u << 0,  // no record was read
    VaultAnomaly_BytesAfter = 1u << 1,     // bytes after the last counted record
                                           // (a count below the records present)
    VaultAnomaly_KeysMerge = 1u << 2,      // a key with a NUL byte, or one already
                                           // loaded: two records, one entry
    VaultAnomaly_ValueCut = 1u << 3,       // a value with a NUL byte, cut there
};

// Merges the file's records into `map` (a key seen again takes the later
// record's value and stamp). Records read before a failure stay in the map.
// When `anomalies` is not null it gets the VaultAnomaly bits of what was
// read (none after a failure: the file is then kept aside anyway). What is
// loaded is the same either way.
VaultError ReadVaultFile(const char* path, VaultMap* map, uint32_t* anomalies = nullptr);

// Lays `map` out anew, its entries in the slots a load of the file that a
// save of it writes would give them (ReadVaultFile into an empty map): so a
// map kept after its save is the map a reopen would have loaded, and its next
// save writes the records in the same order. Moves entries without making or
// freeing a string. Returns the memory the map then holds, slots and strings.
size_t PlaceAsLoaded(VaultMap* map);
// The memory `map` holds: its slots and the blocks of its strings. Makes
// and frees nothing.
size_t MapBytes(const VaultMap& map);
// At most what PlaceAsLoaded would return: the strings, and the slots the
// entries need at the table's highest density. Makes and frees nothing; for
// a vault that cannot fit a memory budget once laid out, so that the work is
// not done.
size_t LeastLoadedBytes(const VaultMap& map);

// Replaces the file at `path` by a snapshot of `map`, atomically: the bytes
// go to "<path>.tmp" in the same directory, which is synced and then renamed
// over `path`, and the directory is synced. On any failure the old file is
// left as it was, the temporary file is removed and the result is false.
//
// The temporary file is always a new file, created exclusively: a link or
// anything else found at its name (a file a crash during a save left, or
// one planted there) is removed first and never written through; a
// directory there makes the save fail. The new file has the old one's
// owner, group and permission bits from its creation on, or for a new vault
// NewVaultFileBits (FileModes.h). Only the vault's owner (VaultLock.h) saves, so nobody
// else uses that name meanwhile.
// Save_NoSync skips both syncs, leaving durability to the kernel; the vault
// never uses it, it lets a benchmark time the writing apart from the syncing.
enum SaveSync { Save_Durable, Save_NoSync };
bool WriteVaultFile(const char* path, VaultMap& map, SaveSync sync = Save_Durable);

// The names a save of `path` uses, made beforehand: with them the save makes
// no string of its own, so it may run on a thread other than the one that
// makes and frees the map's strings (StringBlocks is not thread-safe).
struct SaveTarget {
    explicit SaveTarget(const char* path);
    AString path;
    AString temp;       // "<path>.tmp"
    AString directory;  // the one the rename is made durable in
};
// As above; when `written` is not null and the save succeeded it gets the
// new file's status as the save left it (its size and modification time are
// final before the rename, which changes neither).
bool WriteVaultFile(const SaveTarget& target, VaultMap& map, SaveSync sync, FileStatus* written);

#endif
