// backup: dated copies of a vault file and its journal, and their rotation.

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Backup.h"
#include "BackupCopies.h"
#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "RegularFiles.h"
#include "TextForm.h"
#include "VaultTree.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One attempt at a consistent pair of copies into two new temporary files.
// A server replaces the vault file by rename at each save and deletes the
// journal only after that, so the vault file is always whole, and any pair
// the directory held at one instant loads as the server's next open would
// load it. The pair read here is such a pair when the vault file is still the
// one that was copied once the journal is copied too: the journal was then
// opened while that vault file was in place, so it is that file's journal
// (or the one before, whose changes that file already holds), and its bytes
// are a prefix of what it came to hold, as a crash would leave it.
enum Attempt { Attempt_Done, Attempt_Raced, Attempt_Failed };

Attempt CopyPair(const std::string& vaultPath, const std::string& journalPath,
                 const CopyNames& names, std::string* vaultTemp, std::string* journalTemp,
                 std::string* error, const std::function<void()>& betweenCopies) {
    vaultTemp->clear();
    journalTemp->clear();
    int vfd = -1;
    auto fail = [&](const std::string& why) {
        *error = why;
        if (vfd >= 0) {
            close(vfd);
        }
        if (!vaultTemp->empty()) {
            unlink(vaultTemp->c_str());
        }
        if (!journalTemp->empty()) {
            unlink(journalTemp->c_str());
        }
        return Attempt_Failed;
    };
    vfd = OpenRegularDescriptor(vaultPath.c_str(), O_RDONLY);
    if (vfd < 0) {
        return fail(vaultPath + ": " + OpenFailure(vaultPath, errno));
    }
    struct stat copied;
    fstat(vfd, &copied);
    // The temporary files go where the copies go, so that naming them is a
    // link within one directory.
    *vaultTemp = CreateTemporaryBeside(names.dir + "/" + names.vaultPrefix + "backup");
    bool ok = !vaultTemp->empty() && CopyInto(vfd, *vaultTemp);
    if (!ok) {
        vaultTemp->clear();  // CopyInto removed it
        return fail("cannot write a copy in " + names.dir + ": " + strerror(errno));
    }
    if (betweenCopies) {
        betweenCopies();
    }
    int jfd = OpenRegularDescriptor(journalPath.c_str(), O_RDONLY);
    if (jfd < 0 && errno != ENOENT) {
        return fail(journalPath + ": " + OpenFailure(journalPath, errno));
    }
    if (jfd >= 0) {
        *journalTemp = CreateTemporaryBeside(names.dir + "/" + names.journalPrefix + "backup");
        ok = !journalTemp->empty() && CopyInto(jfd, *journalTemp);
        close(jfd);
        if (!ok) {
            journalTemp->clear();
            return fail("cannot write a copy in " + names.dir + ": " + strerror(errno));
        }
    }
    // The copied file is still open here, so its inode number cannot have
    // gone to a newer vault file in the meantime.
    struct stat now;
    if (stat(vaultPath.c_str(), &now) != 0 || !SameFile(now, copied)) {
        fail("");
        return Attempt_Raced;
    }
    close(vfd);
    if (!SyncPath(*vaultTemp) || (!journalTemp->empty() && !SyncPath(*journalTemp))) {
        return fail("cannot sync a copy in " + names.dir + ": " + strerror(errno));
    }
    return Attempt_Done;
}

// Gives the copies their final names under a <when> that neither file has
// yet (link fails rather than replace anything), then syncs the directory.
// Within a second the number goes on from the highest one there, so that the
// new copy orders after every other copy of that second.
bool Publish(const CopyNames& names, const std::string& vaultTemp, const std::string& journalTemp,
             BackupCopy* made) {
    std::string stamp = CopyStampNow();
    long sequence = 1;
    std::vector<BackupCopy> copies;
    std::string error;
    if (ListCopies(names, &copies, &error)) {
        for (const BackupCopy& c : copies) {
            if (c.stamp == stamp && c.sequence >= sequence) {
                sequence = c.sequence + 1;
            }
        }
    }
    for (int tries = 0; tries < 1000; tries++, sequence++) {
        std::string w = sequence == 1 ? stamp : stamp + "-" + std::to_string(sequence);
        std::string v = names.VaultCopy(w), j = names.JournalCopy(w);
        if (PathExists(v) || PathExists(j)) {
            continue;
        }
        if (link(vaultTemp.c_str(), v.c_str()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        if (!journalTemp.empty() && link(journalTemp.c_str(), j.c_str()) != 0) {
            int e = errno;
            unlink(v.c_str());
            if (e == EEXIST) {
                continue;
            }
            errno = e;
            return false;
        }
        unlink(vaultTemp.c_str());
        if (!journalTemp.empty()) {
            unlink(journalTemp.c_str());
        }
        SyncPath(names.dir);
        ParseCopyName(names.vaultPrefix + w, names.vaultPrefix, made);
        made->vault = true;
        made->journal = !journalTemp.empty();
        return true;
    }
    return false;
}

// Removes the file of a copy; true when it is gone (or was never there).
bool RemoveCopyFile(const std::string& path, std::ostream& err) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        return true;
    }
    Fail(err, "backup", 0, "cannot remove " + path + ": " + strerror(errno));
    return false;
}

// Keeps the new copy and the newest `keep` - 1 others; removes the rest.
// A copy counts as removed once all its files are gone.
void Rotate(const CopyNames& names, const BackupCopy& made, long keep, std::ostream& out,
            std::ostream& err) {
    std::vector<BackupCopy> copies;
    std::string error;
    if (!ListCopies(names, &copies, &error)) {
        Fail(err, "backup", 0, error + "; no older copy removed");
        return;
    }
    size_t kept = 1, removed = 0, failed = 0, later = 0;
    for (const BackupCopy& c : copies) {
        if (c.when == made.when) {
            continue;
        }
        later += c.NewerThan(made);
        if (kept < static_cast<size_t>(keep)) {
            kept++;
            continue;
        }
        bool gone = RemoveCopyFile(names.VaultCopy(c.when), err);
        gone = RemoveCopyFile(names.JournalCopy(c.when), err) && gone;
        removed += gone;
        failed += !gone;
    }
    if (later > 0) {
        Fail(err, "backup", 0,
             "note: " + Counted(later, "copy is", "copies are") + " dated after the new one (" +
                 names.dir + "; a clock set back?); they count as newer");
    }
    if (removed > 0) {
        SyncPath(names.dir);
        out << "removed " << Counted(removed, "older copy", "older copies") << " (keeping " << keep
            << ")\n";
    }
    if (failed > 0) {
        Fail(err, "backup", 0,
             Counted(failed, "older copy", "older copies") + " could not be removed");
    }
}

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int ListBackups(const CopyNames& names, std::ostream& out, std::ostream& err) {
    std::vector<BackupCopy> copies;
    std::string error;
    if (!ListCopies(names, &copies, &error)) {
        return Fail(err, "backup", Exit_NoFile, error);
    }
    for (const BackupCopy& c : copies) {
        out << ReadableWhen(c) << "  ";
        if (c.vault) {
            out << names.VaultCopy(c.when) << " (" << FileSize(names.VaultCopy(c.when))
                << " bytes)";
        } else {
            out << "(no vault file)";
        }
        if (c.journal) {
            out << "  " << names.JournalCopy(c.when) << " (" << FileSize(names.JournalCopy(c.when))
                << " bytes)";
        }
        out << "\n";
    }
    return Exit_Ok;
}

// The vaults whose copies are somewhere under `root`: one "<dir>/<name>.vault"
// per vault file copy found, relative to `root`.
bool FindCopiedVaults(const std::string& root, std::vector<std::string>* vaults,
                      std::string* error) {
    auto copy = [vaults](const std::string& rel, const struct stat&) {
        std::string name = BaseNameOf(rel);
        size_t at = name.rfind(".vault.");
        BackupCopy named;
        if (at != std::string::npos &&
            ParseCopyName(name, name.substr(0, at + strlen(".vault.")), &named)) {
            std::string vault = rel.substr(0, rel.size() - named.when.size() - 1);
            if (std::find(vaults->begin(), vaults->end(), vault) == vaults->end()) {
                vaults->push_back(vault);
            }
        }
    };
    return WalkTree(root, copy, error);
}

int ListTree(const std::string& root, std::ostream& out, std::ostream& err) {
    std::vector<std::string> vaults;
    std::string error;
    if (!FindCopiedVaults(root, &vaults, &error)) {
        return Fail(err, "backup", Exit_NoFile, error);
    }
    std::sort(vaults.begin(), vaults.end());
    for (const std::string& vault : vaults) {
        out << vault << ":\n";
        std::string path = root + "/" + vault;
        int status = ListBackups(CopyNames(path, DirectoryOf(path)), out, err);
        if (status != Exit_Ok) {
            return status;
        }
    }
    return Exit_Ok;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int BackupTree(const std::string& root, const std::string* to, long keep, std::ostream& out,
               std::ostream& err) {
    std::vector<std::string> vaults;
    std::string error;
    if (!FindVaultFiles(root, &vaults, &error)) {
        return Fail(err, "backup", Exit_NoFile, error);
    }
    if (vaults.empty()) {
        return Fail(err, "backup", Exit_NoFile, "no vault file (*.vault) under " + root);
    }
    int status = Exit_Ok;
    size_t done = 0;
    for (const std::string& rel : vaults) {
        std::string path = root + "/" + rel;
        std::string copyDir = DirectoryOf(path);
        if (to) {
            copyDir = DirectoryOf(*to + "/" + rel);
            struct stat source;
            unsigned mode = stat(DirectoryOf(path).c_str(), &source) == 0
                                ? static_cast<unsigned>(source.st_mode & 07777)
                                : 0700u;
            if (!MakeDirectories(copyDir, mode)) {
                status = Fail(err, "backup", Exit_WriteFailed,
                              "cannot make " + copyDir + ": " + strerror(errno));
                continue;
            }
        }
        int one = BackupVault(path, copyDir, keep, out, err, nullptr);
        if (one == Exit_Ok) {
            done++;
        } else if (status == Exit_Ok) {
            status = one;
        }
    }
    out << "backed up " << done << " of " << Counted(vaults.size(), "vault", "vaults") << " under "
        << root << (done == vaults.size() ? "\n" : "; see the errors above\n");
    return status;
}

// --keep N, or 0 (keep every copy) when absent.
bool KeepOption(const Args& args, long* keep) {
    const std::string* text = args.Value("keep");
    *keep = 0;
    if (!text) {
        return true;
    }
    char* end = nullptr;
    errno = 0;
    *keep = strtol(text->c_str(), &end, 10);
    return !text->empty() && *end == '\0' && errno == 0 && *keep >= 1 && *keep <= 100000 &&
           isdigit(static_cast<unsigned char>((*text)[0]));
}

int RunBackup(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& target = args.positional[0];
    const std::string* to = args.Value("to");
    bool list = args.Has("list");
    long keep;
    if (!KeepOption(args, &keep)) {
        return Fail(err, "backup", Exit_Usage,
                    "--keep: expected a whole number of copies, 1 or more");
    }
    if (list && keep > 0) {
        return Fail(err, "backup", Exit_Usage, "--list and --keep do not go together");
    }
    if (to && to->empty()) {
        return Fail(err, "backup", Exit_Usage, "--to: expected a directory");
    }
    bool tree = IsDirectory(target);
    if (list) {
        if (tree) {
            return ListTree(to ? *to : target, out, err);
        }
        // Copies of a vault that a whole data directory's backup put in
        // DEST's subdirectories are found as restore --from finds them.
        std::string dir = to ? FindCopyDirectory(target, *to) : DirectoryOf(target);
        return ListBackups(CopyNames(target, dir.empty() ? *to : dir), out, err);
    }
    if (to && !MakeDirectories(*to, 0700)) {
        return Fail(err, "backup", Exit_WriteFailed,
                    "cannot make " + *to + ": " + strerror(errno) + "; nothing copied");
    }
    int status = tree
                     ? BackupTree(target, to, keep, out, err)
                     : BackupVault(target, to ? *to : DirectoryOf(target), keep, out, err, nullptr);
    if (keep == 0 && status == Exit_Ok) {
        out << "every copy is kept (--keep N keeps the newest N of each vault)\n";
    }
    return status;
}

}  // namespace

int BackupVault(const std::string& path, const std::string& copyDir, long keep, std::ostream& out,
                std::ostream& err, const std::function<void()>& betweenCopies) {
    CopyNames names(path, copyDir);
    const std::string journal = JournalPathFor(path.c_str()).chars();
    std::string vaultTemp, journalTemp, error;
    Attempt a = Attempt_Raced;
    const int kAttempts = 50;
    for (int tries = 0; tries < kAttempts && a == Attempt_Raced; tries++) {
        if (tries > 0) {
            usleep(1000 * tries);  // a save came between: let it finish
        }
        a = CopyPair(path, journal, names, &vaultTemp, &journalTemp, &error, betweenCopies);
    }
    if (a == Attempt_Raced) {
        return Fail(err, "backup", Exit_WriteFailed,
                    path + ": the server saved it again during each of " +
                        std::to_string(kAttempts) + " attempts; try again");
    }
    if (a == Attempt_Failed) {
        return Fail(err, "backup", PathExists(path) ? Exit_WriteFailed : Exit_NoFile, error);
    }
    BackupCopy made;
    if (!Publish(names, vaultTemp, journalTemp, &made)) {
        std::string why = strerror(errno);
        unlink(vaultTemp.c_str());
        if (!journalTemp.empty()) {
            unlink(journalTemp.c_str());
        }
        return Fail(err, "backup", Exit_WriteFailed,
                    "cannot name the copy in " + names.dir + ": " + why);
    }
    out << "backed up " << path << " to " << names.VaultCopy(made.when);
    if (made.journal) {
        out << " and its journal to " << names.JournalCopy(made.when);
    }
    out << "\n";
    if (keep > 0) {
        Rotate(names, made, keep, out, err);
    }
    return Exit_Ok;
}

const Command kBackupCommand = {
    "backup",
    "backup VAULT|DIR [--to DEST] [--keep N] | backup VAULT|DIR --list [--to DEST]",
    "Copies a vault file and its journal, or every vault under DIR, to dated copies.",
    "The copies of VAULT are VAULT.<UTC date-time> and, when the vault has a\n"
    "journal, the journal's name with the same ending, e.g.\n"
    "scores.vault.20261221T061500Z and scores.journal.20261221T061500Z (further\n"
    "copies within the same second get -2, -3, ...). Each is written under a\n"
    "temporary name, synced and then given its name, so a copy that is there is\n"
    "whole. restore puts a copy back.\n"
    "\n"
    "DIR, a server's data directory, backs up every vault file (*.vault) in it\n"
    "and in its subdirectories, each as a vault on its own.\n"
    "\n"
    "A vault that a running server holds can be backed up: a save replaces the\n"
    "vault file at once, so the copy is always a whole file, and when a save\n"
    "comes between the copy of the vault and that of its journal the pair is\n"
    "taken again. Restored together, the pair loads as the server would have\n"
    "reloaded it after a crash at that moment.\n"
    "\n"
    "  --to DEST  put the copies in DEST instead of beside each vault (made when\n"
    "             missing). For DIR, DEST gets DIR's layout: the copies of\n"
    "             DIR/clans/red.vault go to DEST/clans/. Another disk guards\n"
    "             against losing the disk the vaults are on.\n"
    "  --keep N   after each copy, keep the newest N copies of that vault and\n"
    "             delete the older ones; the new copy is always kept. Without\n"
    "             --keep every copy is kept. Copies of other vaults, and any\n"
    "             other file, are never touched.\n"
    "  --list     show the copies (in DEST with --to), newest first, with their\n"
    "             sizes; for DIR, those of every vault with copies there; for\n"
    "             VAULT with --to, those where restore --latest --from DEST\n"
    "             looks.\n",
    {"list"},
    {"keep", "to"},
    1,
    1,
    RunBackup,
};
