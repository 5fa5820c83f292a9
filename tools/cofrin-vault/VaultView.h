#ifndef COFRIN_VAULT_TOOL_VAULTVIEW_H
#define COFRIN_VAULT_TOOL_VAULTVIEW_H

#include <functional>
#include <ostream>
#include <string>

#include "JournalScan.h"
#include "VaultFormat.h"
#include "VaultMap.h"
#include "VaultScan.h"

// What the reading commands (get, find, top, count, stats, dump --live) look
// at, read-only: nothing is written, created, moved or removed.
//
//   - By default the vault file, loaded as the vault loads it (a key that two
//     records share holds the later one). It must load cleanly.
//   - With `live`, what the vault's next open would hold: the file's entries
//     (a damaged file gives the records before the damage, as the open keeps
//     them; a missing one none) with the journal beside it replayed over them
//     in memory, up to its last complete record, by the vault's own replay.
//
// A vault file that is empty was created and never saved: it is an empty
// vault, not a damaged file, in both views.
struct VaultView {
    std::string path;
    bool live = false;
    VaultMap map;
    VaultScan scan;           // the file read record by record
    bool neverSaved = false;  // the file is empty
    std::string journalPath;
    bool journalExists = false;
    JournalScan journal;  // the journal beside the file, when it exists
};

// Loads `view` from the vault file `path`. Exit_Ok, or the exit status after
// one line on `err` (the file cannot be loaded: missing, not a vault, cut
// short; with `live` only when it exists and cannot be opened at all).
int LoadVaultView(const char* command, const std::string& path, bool live, VaultView* view,
                  std::ostream& err);

// For a command that reports on the file itself, record by record (dump
// without --live, check): the file scanned and the journal beside it, with
// no map loaded; the notes below then say what belongs to it.
void ScanVaultView(const std::string& path, VaultView* view);

// The journal beside `vaultPath`, read record by record: whether it exists
// and what it holds.
bool ScanJournalBeside(const std::string& vaultPath, std::string* journalPath,
                       JournalScan* journal);

// Writes the notes that belong to what was shown, one line each on `err`:
// the file was never saved; a journal beside it holds records the file does
// not (with their count, and the command that shows them and the one that
// applies them); with `live`, what was replayed. Nothing when there is
// nothing to say.
void NoteVaultState(const char* command, const VaultView& view, std::ostream& err);

// The same notes as lines, without the "cofrin-vault COMMAND: " prefix.
std::vector<std::string> VaultStateNotes(const char* command, const VaultView& view);

// Calls `each` for the map's entries in slot order, the order a save writes
// them in, with the offset each record would have in the saved file.
void ForEachInSaveOrder(const VaultMap& map, const std::function<void(const ScannedRecord&)>& each);

#endif
