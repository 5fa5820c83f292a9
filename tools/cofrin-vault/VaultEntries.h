#ifndef COFRIN_VAULT_TOOL_VAULTENTRIES_H
#define COFRIN_VAULT_TOOL_VAULTENTRIES_H

#include <stdint.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "VaultMap.h"

// The entries of a vault as a whole, for the commands that compare, join or
// move them elsewhere: what the vault holds once its file is loaded (each key
// once, with its last record; a key or value cut at a NUL byte, as the
// loader cuts it), sorted by key bytes so that output is the same for the
// same entries whatever the file's slot order.
struct EntryBytes {
    std::string key;
    std::string value;
    int32_t stamp;

    bool operator==(const EntryBytes& o) const {
        return key == o.key && value == o.value && stamp == o.stamp;
    }
};

// Loads the vault file at `path` as the reading commands do (VaultView.h:
// with `live`, the journal beside it replayed in memory), with their notes
// on `err`. On a file that cannot be loaded, one line for `command` on `err`
// and the exit status (ExitCodes.h); Exit_Ok otherwise.
int LoadVaultEntries(const char* command, const std::string& path, bool live,
                     std::vector<EntryBytes>* entries, std::ostream& err);

// Sorts by key bytes (unsigned, shorter first on a common prefix).
void SortByKey(std::vector<EntryBytes>* entries);

// Walks two key-sorted lists side by side: `visit(a, b)` once per key, with
// a null pointer for the side that lacks it, in key order.
template <class Visit>
void WalkByKey(const std::vector<EntryBytes>& a, const std::vector<EntryBytes>& b, Visit visit) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].key < b[j].key)) {
            visit(&a[i++], static_cast<const EntryBytes*>(nullptr));
        } else if (i == a.size() || b[j].key < a[i].key) {
            visit(static_cast<const EntryBytes*>(nullptr), &b[j++]);
        } else {
            visit(&a[i++], &b[j++]);
        }
    }
}

#endif
