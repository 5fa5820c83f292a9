#ifndef COFRIN_VAULT_TOOL_IMPORTVAULT_H
#define COFRIN_VAULT_TOOL_IMPORTVAULT_H

#include <stddef.h>

#include <functional>
#include <ostream>
#include <string>

#include "VaultMap.h"

// Builds a vault file from entries read from elsewhere (a JSON dump, say),
// or with `merge` adds them to the entries the file holds, all or nothing.
struct ImportPlan {
    const char* command;  // for messages
    std::string path;     // the vault file
    std::string source;   // what the entries come from, for messages
    bool merge = false;
};

// Stores the source's entries into the map, in order (a later one replacing
// an earlier one with the same key), and counts them in `*read`. False with
// one line in `error` on bad input.
typedef std::function<bool(VaultMap* map, size_t* read, std::string* error)> EntrySource;

// Owns the vault for the whole import (VaultOwnership.h: Exit_VaultHeld
// while a server has it open); refuses while the vault's journal exists
// (Exit_JournalPresent); with
// `merge` loads the file first, which must load cleanly; then lets `source`
// fill the map (Exit_BadInput when it fails) and writes the file atomically
// (Exit_WriteFailed). On any failure the file is as it was. On success one
// line on `out`: "imported N entries into PATH" ("merged ... (B before, A
// now)").
int ImportVault(const ImportPlan& plan, const EntrySource& source, std::ostream& out,
                std::ostream& err);

#endif
