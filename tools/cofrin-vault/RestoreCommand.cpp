// restore: puts a backup copy (and the journal copied with it) back in
// place of a vault, keeping what it replaces.
//
// The vault's next open loads the vault file and replays the journal beside
// it, and the two files cannot be replaced by one rename. So the restore
// first writes everything it will install under temporary names, then makes
// one rename the point of no return: a journal that clears the vault and
// inserts every entry of the backup goes to the journal's name. From that
// rename on, whichever vault file is beside it, the next open holds exactly
// the backup; before it, exactly what was there. Then the backup's vault file
// goes in, and finally its own journal (or none) replaces the bridging one:
//
//   on disk (vault file, journal)     the next open holds
//   old, old journal (or none)        the old vault
//   old, bridge                       the backup        <- the first rename
//   backup, bridge                    the backup
//   backup, backup's journal (none)   the backup
//
// A restore with no journal on either side is one rename of the vault file.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "BackupCopies.h"
#include "Command.h"
#include "ExitCodes.h"
#include "FilePaths.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "Journal.h"
#include "JournalScan.h"
#include "TextForm.h"
#include "VaultFile.h"
#include "VaultOwnership.h"
#include "VaultScan.h"
#include "RegularFiles.h"

namespace {

// The copy to restore: its vault file, and its journal's copy ("" for none).
struct Source {
    std::string vault;
    std::string journal;
};

// The journal copied with the vault copy at `vaultCopy`: same directory,
// same <when>, the journal's name ("scores.vault.<when>" ->
// "scores.journal.<when>"). "" when the name carries no <when> or there is
// no such file.
std::string JournalCopyOf(const std::string& vaultCopy) {
    std::string base = BaseNameOf(vaultCopy);
    size_t dot = base.rfind('.');
    BackupCopy named;
    if (dot == std::string::npos || !ParseCopyName(base, base.substr(0, dot + 1), &named)) {
        return "";
    }
    std::string journal = DirectoryOf(vaultCopy) + "/" +
                          BaseNameOf(JournalPathFor(base.substr(0, dot).c_str()).chars()) + "." +
                          named.when;
    return PathExists(journal) ? journal : "";
}

int FindSource(const Args& args, Source* source, std::ostream& err) {
    const std::string& vault = args.positional[0];
    bool latest = args.Has("latest");
    const std::string* from = args.Value("from");
    if (latest == (args.positional.size() == 2) || (from && !latest)) {
        return Fail(err, "restore", Exit_Usage,
                    "give either BACKUP or --latest (with --from DIR, optionally)");
    }
    if (!latest) {
        source->vault = args.positional[1];
        source->journal = JournalCopyOf(source->vault);
        return Exit_Ok;
    }
    std::string dir = DirectoryOf(vault);
    if (from) {
        dir = FindCopyDirectory(vault, *from);
        if (dir.empty()) {
            return Fail(err, "restore", Exit_NoFile,
                        "no copy of " + vault + " under " + *from + "; nothing changed");
        }
    }
    CopyNames names(vault, dir);
    std::vector<BackupCopy> copies;
    std::string error;
    if (!ListCopies(names, &copies, &error)) {
        return Fail(err, "restore", Exit_NoFile, error + "; nothing changed");
    }
    for (const BackupCopy& c : copies) {
        if (c.vault) {
            source->vault = names.VaultCopy(c.when);
            source->journal = c.journal ? names.JournalCopy(c.when) : "";
            return Exit_Ok;
        }
    }
    return Fail(err, "restore", Exit_NoFile,
                "no copy of " + vault + " in " + dir + "; nothing changed");
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Loads what the copy holds as the vault's open would, refusing a damaged
// copy: a vault file that does not load cleanly, or a journal that stops
// anywhere but at its end or inside its last record (a copy of a live
// journal may end in a record being written, as after a crash).
int CheckSource(const Source& source, VaultMap* map, std::ostream& err) {
    VaultScan scan = ScanVaultFile(source.vault);
    if (scan.error != Vault_Ok && !scan.NeverSaved()) {
        return Fail(err, "restore", ExitCodeFor(scan.error),
                    source.vault + ": " + DescribeScanError(scan) +
                        "; not a copy to restore, nothing changed");
    }
    if (!scan.NeverSaved() && ReadVaultFile(source.vault.c_str(), map) != Vault_Ok) {
        return Fail(
            err, "restore", Exit_NoFile,
            source.vault + ": cannot be read again: " + strerror(errno) + "; nothing changed");
    }
    if (source.journal.empty()) {
        return Exit_Ok;
    }
    JournalScan journal = ScanJournal(source.journal, nullptr);
    if (!journal.opened) {
        return Fail(err, "restore", Exit_NoFile,
                    source.journal + ": " + OpenFailure(source.journal, journal.openErrno) +
                        "; nothing changed");
    }
    if (journal.stop != JournalStop_End && journal.stop != JournalStop_Torn) {
        return Fail(err, "restore", Exit_Anomaly,
                    source.journal + ": " + journal.stopReason + " at offset " +
                        std::to_string(journal.stopAt) +
                        ": the journal copy is damaged; nothing changed");
    }
    Journal replay(source.journal.c_str());
    if (replay.Replay(map) < 0) {
        return Fail(err, "restore", Exit_NoFile,
                    source.journal + ": cannot be read again; nothing changed");
    }
    return Exit_Ok;
}

// The files the restore writes before it replaces anything, removed unless
// they were installed.
struct Staged {
    std::vector<std::string> temporaries;
    ~Staged() {
        for (const std::string& t : temporaries) {
            unlink(t.c_str());
        }
    }
    void Installed(const std::string& t) {
        for (std::string& s : temporaries) {
            if (s == t) {
                s.clear();
            }
        }
    }
};

// A new temporary file beside the vault with the vault file's permission
// bits and owner, or, when the vault file is gone, the copy's bits (which
// backup took from the vault file): never more readable than the vault was.
std::string StageFile(const std::string& vault, const std::string& copy, Staged* staged) {
    std::string temporary = CreateTemporaryBeside(vault);
    if (temporary.empty()) {
        return "";
    }
    staged->temporaries.push_back(temporary);
    struct stat st;
    if (!PathExists(vault) && stat(copy.c_str(), &st) == 0) {
        chmod(temporary.c_str(), st.st_mode & 07777);
    }
    return temporary;
}

// A staged file holding the bytes of `from`, synced.
std::string StageCopy(const std::string& vault, const std::string& from, Staged* staged) {
    std::string temporary = StageFile(vault, from, staged);
    if (temporary.empty()) {
        return "";
    }
    int in = OpenRegularDescriptor(from.c_str(), O_RDONLY);
    int out = open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0 && CopyBytes(in, out) && fsync(out) == 0;
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        ok = close(out) == 0 && ok;
    }
    return ok ? temporary : "";
}

// The bridging journal: a clear, then an insert of every entry of `map`,
// which the vault's open replays into exactly `map` over any vault file.
std::string StageBridge(const std::string& vault, const std::string& copy, const VaultMap& map,
                        Staged* staged) {
    std::string temporary = StageFile(vault, copy, staged);
    if (temporary.empty()) {
        return "";
    }
    bool ok;
    {
        Journal bridge(temporary.c_str());
        ok = bridge.Begin() && bridge.Write_Clear();
        const VaultMap::Table& t = map.table();
        for (uint32_t i = 0; ok && i < t.capacity(); i++) {
            const VaultMap::Entry* e = t.slotPayload(i);
            if (e) {
                ok = bridge.Write_Insert(e->key().chars(), e->key().length(), e->value().chars(),
                                         e->value().length(), e->stamp);
            }
        }
        bridge.End();
    }
    // The journal's writer reports a failed record but not a failed final
    // flush: read it back before it is relied on.
    JournalScan written = ScanJournal(temporary, nullptr);
    ok = ok && written.stop == JournalStop_End &&
         written.records == static_cast<long>(map.elements()) + 1 && SyncPath(temporary);
    return ok ? temporary : "";
}

// Renames `from` over `to` and syncs the directory.
bool Install(const std::string& from, const std::string& to, Staged* staged) {
    if (rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    staged->Installed(from);
    SyncParentDirectory(to.c_str());
    return true;
}

int RunRestore(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& vault = args.positional[0];
    const std::string journal = JournalPathFor(vault.c_str()).chars();
    Source source;
    int status = FindSource(args, &source, err);
    if (status != Exit_Ok) {
        return status;
    }
    if (SameFile(source.vault, vault) ||
        (!source.journal.empty() && SameFile(source.journal, journal))) {
        return Fail(err, "restore", Exit_Usage,
                    source.vault + " is the vault's own file, not a copy; nothing changed");
    }
    VaultLock lock;
    status = LockVaultForWriting("restore", vault, &lock, err);
    if (status != Exit_Ok) {
        return status;
    }
    VaultMap restored;
    status = CheckSource(source, &restored, err);
    if (status != Exit_Ok) {
        return status;
    }
    const bool hadJournal = PathExists(journal);
    const bool bridged = hadJournal || !source.journal.empty();
    auto failed = [&](const std::string& what) {
        return Fail(err, "restore", Exit_WriteFailed,
                    what + ": " + strerror(errno) + "; nothing changed");
    };

    Staged staged;
    std::string vaultTemp = StageCopy(vault, source.vault, &staged);
    if (vaultTemp.empty()) {
        return failed("cannot write the copy beside " + vault);
    }
    std::string journalTemp, bridge;
    if (!source.journal.empty() &&
        (journalTemp = StageCopy(vault, source.journal, &staged)).empty()) {
        return failed("cannot write the journal's copy beside " + vault);
    }
    if (bridged && (bridge = StageBridge(vault, source.vault, restored, &staged)).empty()) {
        return failed("cannot write a journal beside " + vault);
    }

    // What is replaced stays under new names (links: the files themselves
    // stay in place until they are replaced).
    AString vaultAside, journalAside;
    if (PathExists(vault) && !LinkAside(vault.c_str(), &vaultAside)) {
        return failed("cannot keep " + vault + " aside");
    }
    if (hadJournal && !LinkAside(journal.c_str(), &journalAside)) {
        std::string why = strerror(errno);
        unlink(vaultAside.chars());
        errno = 0;
        return Fail(err, "restore", Exit_WriteFailed,
                    "cannot keep " + journal + " aside: " + why + "; nothing changed");
    }

    if (bridged && !Install(bridge, journal, &staged)) {
        std::string why = strerror(errno);
        unlink(vaultAside.chars());
        unlink(journalAside.chars());
        errno = 0;
        return Fail(err, "restore", Exit_WriteFailed,
                    "cannot rename a journal to " + journal + ": " + why + "; nothing changed");
    }
    // From here on the next open holds the backup, whatever happens.
    bool ok = Install(vaultTemp, vault, &staged);
    if (ok && !journalTemp.empty()) {
        ok = Install(journalTemp, journal, &staged);
    } else if (ok && bridged) {
        ok = unlink(journal.c_str()) == 0;
        SyncParentDirectory(journal.c_str());
    }
    if (!ok) {
        return Fail(err, "restore", Exit_WriteFailed,
                    "the restore stopped part-way (" + std::string(strerror(errno)) + "): " +
                        journal + " holds the copy's entries, so the vault's next open loads " +
                        "them; run restore again to finish it");
    }

    out << "restored " << vault << " from " << source.vault;
    if (!source.journal.empty()) {
        out << " and its journal from " << source.journal;
    }
    out << " (" << Counted(restored.elements(), "entry", "entries") << ")\n";
    if (!vaultAside.empty()) {
        out << "the vault file it replaced is kept as " << vaultAside.chars() << "\n";
    }
    if (!journalAside.empty()) {
        out << "the journal it replaced is kept as " << journalAside.chars() << "\n";
    }
    return Exit_Ok;
}

}  // namespace

const Command kRestoreCommand = {
    "restore",
    "restore VAULT BACKUP | restore VAULT --latest [--from DIR]",
    "Puts a backup copy back as VAULT, keeping the files it replaces.",
    "BACKUP is a copy that backup made (VAULT.<when>, or any vault file); the\n"
    "journal copied with it (the journal's name with the same <when>, beside\n"
    "it) is restored with it. --latest takes the newest copy beside VAULT, or\n"
    "with --from DIR the newest under DIR, where backup --to DIR put it (for a\n"
    "whole data directory copied with its layout, DIR is the top of the copy).\n"
    "\n"
    "The copy is checked first: a vault file that does not load cleanly, or a\n"
    "journal damaged before its last record, is refused (exit 1 to 5) with\n"
    "nothing changed. A vault that a server has open is refused (exit 9): stop\n"
    "the server, or close the vault, first.\n"
    "\n"
    "The vault file and any journal beside it (one a crash left, say) are kept\n"
    "under the names VAULT.bad-<unix time> and <journal>.bad-<unix time>,\n"
    "reported. The copy is written under temporary names and synced, and then\n"
    "renamed into place in an order that makes the vault's next open load\n"
    "either what was there or exactly the copy, wherever a crash stops it; a\n"
    "journal replaced by the restore is never replayed over the copy. This\n"
    "writes the entries twice when a journal is involved.\n",
    {"latest"},
    {"from"},
    1,
    2,
    RunRestore,
};
