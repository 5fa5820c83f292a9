#ifndef COFRIN_SHARED_ENTRYVERSIONS_H
#define COFRIN_SHARED_ENTRYVERSIONS_H

#include <stdint.h>

#include "stringhashmap.h"

// What a server knows of the versions behind one key of a shared vault: the
// value's and the stamp's, each the newest that reached the local copy,
// whether from this server's changes or from Redis. Kept for removed keys
// too, so that an older change cannot bring them back.
struct EntryVersions {
    static const uint8_t kRemoved = 0x01;
    // Removed by a prune, which Redis may find out of range: a value that
    // comes back with the prune's own version is the survivor, and is taken.
    static const uint8_t kPruned = 0x02;

    uint64_t value = 0;
    uint64_t stamp = 0;
    uint8_t flags = 0;
};

typedef StringHashMap<EntryVersions> VersionMap;

#endif
