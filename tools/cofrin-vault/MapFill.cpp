/*
 * Both functions hold one loader on the map for the whole run and pass each record's key, value
 * and stamp to StoreEntry; one walks a vector, the other is called back by ReadDumpJson as it
 * parses.
 */
#include "MapFill.h"

#include "DumpJsonReader.h"

void StoreEntries(const std::vector<EntryBytes>& entries, VaultMap* map) {
    VaultMap::Loader loader(*map);
    for (const EntryBytes& e : entries) {
        StoreEntry(&loader, CharsAndLength(e.key.data(), e.key.size()), e.value.data(),
                   e.value.size(), e.stamp);
    }
}

bool StoreDumpJson(std::string_view text, VaultMap* map, size_t* read, std::string* error) {
    VaultMap::Loader loader(*map);
    return ReadDumpJson(
        text,
        [&](DumpEntry& e) {
            StoreEntry(&loader, CharsAndLength(e.key.data(), e.key.size()), e.value.data(),
                       e.value.size(), e.stamp);
            // Added to, not reset, so the caller sets the starting count.
            ++*read;
        },
        error);
}
