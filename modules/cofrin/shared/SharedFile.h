#ifndef COFRIN_SHARED_SHAREDFILE_H
#define COFRIN_SHARED_SHAREDFILE_H

#include <stddef.h>
#include <stdint.h>

#include "AString.h"
#include "ByteBuffer.h"
#include "CounterState.h"
#include "EntryVersions.h"

// The file beside a shared vault's file, "<name>.shared": what the server
// knows of Redis, the versions behind its entries, and the outbox of changes
// on their way. Rewritten whole (temporary file, fsync, rename) at open and
// close; between the two, outbox records are appended to it as changes are
// made, under the vault's durability mode. Little-endian:
//
//   "CFSHARE2"                          magic, 8 bytes
//   uint8 id                            the server id that wrote it
//   uint8 E, E bytes                    the epoch of Redis's copy ("" never synced)
//   uint64 feed number                  the vault's change number last applied
//   uint8 F, F bytes                    the feed entry id last applied
//   uint64 last seq                     the highest sequence number handed out
//   int64 last sync                     when Redis last acknowledged (seconds)
//   uint32 N                            version entries, each:
//     uint8 K, K bytes, uint64 value version, uint64 stamp version, uint8 flags
//   uint32 M                            counters (CounterState.h), each:
//     uint8 K, K bytes, uint64 base version, uint32 base, uint8 P,
//     P parts of uint64 version, uint32 sum
//   outbox records to the end (OutboxRecord.h)
//
// A "CFSHARE1" file, written before counters kept their state, is the same
// without the counters, and is read as having none.
//
// No checksum: a record cut short by a crash ends the reading, and the
// records before it are taken. The feed position is written only at the
// rewrites, so after a crash the server reads the feed again from there:
// applying a change twice leaves what applying it once does.
struct SharedFileState {
    uint8_t id = 0;
    AString epoch;
    uint64_t feedNumber = 0;
    AString feedId;
    uint64_t lastSeq = 0;
    int64_t lastSync = 0;
};

// Reads `path`. False when there is no such file or it is not one of ours
// (nothing is taken then); otherwise the state, the versions (added to
// `versions`), the counters (added to `counters`, unless it is null) and
// the bytes of the whole records after them (`records`).
bool ReadSharedFile(const char* path, SharedFileState* state, VersionMap* versions,
                    CounterMap* counters, ByteBuffer* records);

// Replaces `path` with a file of the state, the versions, the counters (none
// when null) and `records`,
// atomically; false, leaving the old file, when any step fails. The outbox
// holds changes, so the file gets exactly `bits`, the vault file's
// (FileModes.h), from its creation on.
bool WriteSharedFile(const char* path, const SharedFileState& state, VersionMap& versions,
                     CounterMap* counters, const char* records, size_t recordsLength,
                     uint32_t bits = 0600);

// What the operator's tool shows of a ".shared" file.
struct SharedFileSummary {
    SharedFileState state;
    // The highest sequence number Redis acknowledged, and how many changes
    // after it the outbox holds.
    uint64_t ackedSeq = 0;
    uint64_t unacknowledged = 0;
    // Acknowledged changes kept for a failover.
    uint64_t retained = 0;
    size_t versions = 0;
    size_t counters = 0;
};

// Reads `path` as ReadSharedFile does and counts its outbox. False when
// there is no such file or it is not one of ours.
bool SummarizeSharedFile(const char* path, SharedFileSummary* summary);

// "<vault path without .vault>.shared"
AString SharedPathFor(const char* vaultPath);

#endif
