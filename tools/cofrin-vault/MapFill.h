#ifndef COFRIN_VAULT_TOOL_MAPFILL_H
#define COFRIN_VAULT_TOOL_MAPFILL_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

#include "VaultEntries.h"
#include "VaultMap.h"

// Stores many records in a row into a vault's map, as import and merge do,
// through the map's loader (VaultMap::Loader): every record takes the slot
// storing it alone would give it, so the file written from the map is the
// same, but records in a saved file's order (a dump, an export, a vault's
// own entries) do not make each walk pass the long runs of entries that
// order packs, which made such an import quadratic in its count.
//
// A record whose key the map holds already (loaded before, or an earlier
// record) gives that entry its value and stamp; any other is added.

// The entries, in order.
void StoreEntries(const std::vector<EntryBytes>& entries, VaultMap* map);

// The entries of a dump document (DumpJsonReader.h), in order, each as soon
// as it is read, counted in `*read`. False with one line in `error` on bad
// input; the entries before the fault are stored then.
bool StoreDumpJson(std::string_view text, VaultMap* map, size_t* read, std::string* error);

#endif
