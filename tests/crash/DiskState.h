#ifndef COFRIN_TESTS_CRASH_DISKSTATE_H
#define COFRIN_TESTS_CRASH_DISKSTATE_H

// What a vault's files hold, read with the module's own loader and replay:
// the entries the next Open must come up with.

#include <string>
#include <vector>

#include "VaultFormat.h"
#include "Model.h"
#include "VaultMap.h"

namespace crash {

struct VaultDisk {
    VaultError load = Vault_NoFile;  // how the vault file loaded
    bool emptyFile = false;          // it is there, empty, as the probe of a new vault leaves it
    DiskEntries file;                // the vault file alone
    bool journal = false;            // a journal file is there
    int replayed = -1;               // records the module's replay processed
    size_t journalBytes = 0;
    DiskEntries entries;  // vault file, then journal: what Open must show

    bool Loaded() const { return load == Vault_Ok || load == Vault_NoFile || emptyFile; }
};

// Every live entry of a map.
DiskEntries DiskEntriesOf(const VaultMap& map);

// The vault file "<dir>/<name>.vault" and its journal.
// Loaded() is true for a vault file that loads, is missing, or is empty.
VaultDisk ReadVaultDisk(const std::string& dir, const std::string& name);

// The complete records at the start of a journal file, decoded without the
// module (tests/support/FileDecode.h); stops at the first record cut short or
// unknown code.
std::vector<Record> ParseJournal(const std::string& bytes);

// What is wrong with the shape of a journal file whose records all come
// from the harness's runs, or "" when nothing is: it must be complete records
// of known keys and generated values, then at most the start of one more
// such record, where stdio's last write-out cut it.
std::string JournalShapeProblem(const std::string& bytes, const std::vector<std::string>& keys);

std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// Files in `dir` whose name contains `part`.
std::vector<std::string> FilesContaining(const std::string& dir, const std::string& part);

// Creates `dir` and any missing parents; true when it exists.
bool MakeDirs(const std::string& dir);
// Removes `dir` and everything below it; true when it is gone.
bool RemoveTree(const std::string& dir);
// Copies the directory tree `from` to `to`, which must not exist.
bool CopyTree(const std::string& from, const std::string& to);

}  // namespace crash

#endif
