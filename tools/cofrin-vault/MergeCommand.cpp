// merge: two vaults joined into a third, key by key.

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "MapFill.h"
#include "TextForm.h"
#include "VaultEntries.h"
#include "VaultFile.h"
#include "VaultOwnership.h"
#include "VaultRewrite.h"

namespace {

// Which entry of a key that both vaults hold the merge keeps. A permanent
// entry (stamp 0) is one a script meant to keep for good, so it wins over
// any stamped one; between stamped entries the newer stamp wins (stamps
// compare as signed numbers). Equal stamps, both permanent included, keep
// A's: a rule that depends on the order of the arguments alone, so that the
// result never depends on the values.
bool AWins(const EntryBytes& a, const EntryBytes& b) {
    if (a.stamp == b.stamp || a.stamp == 0) {
        return true;
    }
    if (b.stamp == 0) {
        return false;
    }
    return a.stamp > b.stamp;
}

std::string Describe(const EntryBytes& e) {
    return Quoted(e.value) + " stamp " + std::to_string(e.stamp);
}

int RunMerge(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& pathA = args.positional[0];
    const std::string& pathB = args.positional[1];
    const std::string* into = args.Value("into");
    if (!into || into->empty()) {
        return Fail(err, "merge", Exit_Usage, "--into C is required: the vault file to write");
    }
    bool verbose = args.Has("verbose");
    // C is owned from before A and B are read until it is written, so no
    // server opens it in between (and C may be A or B).
    VaultLock lock;
    int status = LockVaultForWriting("merge", *into, &lock, err);
    if (status != Exit_Ok) {
        return status;
    }
    std::string journal = JournalPathFor(into->c_str()).chars();
    if (PathExists(journal)) {
        return Fail(err, "merge", Exit_JournalPresent,
                    journal + " exists: a crash left it; run recover first; nothing written");
    }
    bool live = args.Has("live");
    std::vector<EntryBytes> a, b;
    NoteIfOpenElsewhere("merge", pathA, err);
    NoteIfOpenElsewhere("merge", pathB, err);
    status = LoadVaultEntries("merge", pathA, live, &a, err);
    if (status == Exit_Ok) {
        status = LoadVaultEntries("merge", pathB, live, &b, err);
    }
    if (status != Exit_Ok) {
        return status;
    }

    std::vector<EntryBytes> merged;
    size_t conflicts = 0, wonByA = 0, wonByB = 0;
    WalkByKey(a, b, [&](const EntryBytes* ea, const EntryBytes* eb) {
        if (!ea || !eb) {
            merged.push_back(ea ? *ea : *eb);
            return;
        }
        if (*ea == *eb) {
            merged.push_back(*ea);
            return;
        }
        bool aWins = AWins(*ea, *eb);
        conflicts++;
        (aWins ? wonByA : wonByB)++;
        merged.push_back(aWins ? *ea : *eb);
        if (verbose) {
            out << "conflict " << Quoted(ea->key) << ": A " << Describe(*ea) << ", B "
                << Describe(*eb) << ": " << (aWins ? "A" : "B") << " kept\n";
        }
    });

    VaultMap map;
    StoreEntries(merged, &map);
    status = RewriteVaultFile("merge", *into, map, err);
    if (status != Exit_Ok) {
        return status;
    }
    out << "merged " << a.size() << " + " << b.size() << " entries into " << *into << ": "
        << merged.size() << " entries, " << Counted(conflicts, "conflict", "conflicts") << " ("
        << wonByA << " kept from A, " << wonByB << " from B)\n";
    return Exit_Ok;
}

}  // namespace

const Command kMergeCommand = {
    "merge",
    "merge A B --into C [--verbose] [--live]",
    "Joins the vault files A and B into C: for a key both hold, the newer entry wins.",
    "Every key of A or B goes into C. For a key that both hold with a different\n"
    "value or stamp (a conflict):\n"
    "  - a permanent entry (stamp 0) wins over a stamped one;\n"
    "  - otherwise the newer (larger) stamp wins;\n"
    "  - equal stamps (both permanent, too): A's entry wins.\n"
    "So name the side you trust more first, e.g. the live vault before a backup.\n"
    "\n"
    "  --into C    the vault file to write; it may be A or B. It is written\n"
    "              atomically (C.tmp, then renamed): on any failure C is as it was.\n"
    "              Refused while a server has C open (exit 9) and while C's\n"
    "              journal exists (exit 6).\n"
    "  --verbose   list every conflict: the key, both entries and which was kept.\n"
    "  --live      read A and B as their next open would hold them: each file with\n"
    "              the journal beside it replayed in memory (as dump --live).\n"
    "\n"
    "Without --live, A and B are read as their files load (a journal beside them\n"
    "is noted, not replayed) and must load cleanly (exit 1 to 4 otherwise).\n",
    {"verbose", "live"},
    {"into"},
    2,
    2,
    RunMerge,
};
