#ifndef COFRIN_VAULT_TOOL_BACKUPCOPIES_H
#define COFRIN_VAULT_TOOL_BACKUPCOPIES_H

#include <string>
#include <vector>

// The names of a vault's backup copies, which backup makes and restore
// finds.
//
// A copy is "<vault file's name>.<when>" in the copy directory (beside the
// vault, or where --to puts it), with the journal's copy "<journal file's
// name>.<when>" when the vault had a journal. <when> is the UTC time of the
// copy, "20261221T061500Z", with "-2", "-3", ... added for further copies
// within the same second. Copies order by that time, then by that number.

// One dated copy of a vault, its vault file and journal found by name.
struct BackupCopy {
    std::string when;   // as in the name: "20261221T061500Z" or "20261221T061500Z-2"
    std::string stamp;  // the time part, 16 characters, which sorts as the time
    long sequence = 1;  // 1, or the number after '-'
    bool vault = false;
    bool journal = false;

    bool NewerThan(const BackupCopy& o) const {
        return stamp != o.stamp ? stamp > o.stamp : sequence > o.sequence;
    }
};

// Where the copies of one vault are: the copy directory and the two name
// prefixes ("scores.vault.", "scores.journal.").
struct CopyNames {
    std::string dir;
    std::string vaultPrefix;
    std::string journalPrefix;

    CopyNames(const std::string& vaultPath, const std::string& copyDir);

    std::string VaultCopy(const std::string& when) const { return dir + "/" + vaultPrefix + when; }
    std::string JournalCopy(const std::string& when) const {
        return dir + "/" + journalPrefix + when;
    }
};

// True when `name` is `prefix` followed by a well-formed <when>.
bool ParseCopyName(const std::string& name, const std::string& prefix, BackupCopy* copy);

// Every copy of the vault in `names.dir`, newest first. Files of other
// vaults, and other names ("<vault>.tmp", "<vault>.bad-..."), never match.
bool ListCopies(const CopyNames& names, std::vector<BackupCopy>* copies, std::string* error);

// The time of a copy made now: "20261221T061500Z".
std::string CopyStampNow();

// "2026-12-21T06:15:00Z", the time of the copy.
std::string ReadableWhen(const BackupCopy& copy);

// The directory under `fromRoot` that holds the copies of `vaultPath`: the
// copy tree of a server mirrors its data directory, so the directory is
// `fromRoot` joined with the longest ending of the vault's own directory
// under which copies of it are found ("data/vault/sub" is looked for as
// fromRoot/data/vault/sub, fromRoot/vault/sub, fromRoot/sub, fromRoot). ""
// when none holds a copy.
std::string FindCopyDirectory(const std::string& vaultPath, const std::string& fromRoot);

#endif
