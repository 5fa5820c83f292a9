/*
 * Turns a vault into a flat list of entries in key order. LoadVaultEntries loads it through
 * LoadVaultView, prints the notes on its state, copies the entries out of the map and has
 * SortByKey order them.
 */
#include "VaultEntries.h"

#include <algorithm>

#include "ExitCodes.h"
#include "VaultView.h"

int LoadVaultEntries(const char* command, const std::string& path, bool live,
                     std::vector<EntryBytes>* entries, std::ostream& err) {
    VaultView view;
    int status = LoadVaultView(command, path, live, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    NoteVaultState(command, view, err);
    // Cleared only once the load has succeeded, so after a failure the caller's list is as it was.
    entries->clear();
    entries->reserve(view.map.elements());
    ForEachInSaveOrder(view.map, [entries](const ScannedRecord& r) {
        entries->push_back(EntryBytes{r.key, r.value, r.stamp});
    });
    SortByKey(entries);
    return Exit_Ok;
}

void SortByKey(std::vector<EntryBytes>* entries) {
    // std::string compares through char_traits<char>, which orders bytes as
    // unsigned char: the order memcmp gives.
    std::sort(entries->begin(), entries->end(),
              [](const EntryBytes& a, const EntryBytes& b) { return a.key < b.key; });
}
