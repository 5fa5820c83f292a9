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
#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "TextForm.h"

namespace {

// A copy is "<vault file>.<when>" beside the vault, with the journal's copy
// "<journal file>.<when>" when the vault had a journal. <when> is the UTC
// time of the copy, "20261221T061500Z", with "-2", "-3", ... added for a
// second copy within the same second; it sorts by time.
const size_t kWhenLength = 16;  // 20261221T061500Z

// Backups of one vault, found by name.
struct Copy {
    std::string when;  // as in the name
    long sequence;     // 1, or the number after '-'
    bool vault = false;
    bool journal = false;

    bool NewerThan(const Copy& o) const {
        return when != o.when ? when > o.when : sequence > o.sequence;
    }
};

// True when `name` is `prefix` followed by a well-formed <when>, which goes
// to `when`, its sequence number to `sequence`.
bool ParseWhen(const std::string& name, const std::string& prefix, std::string* when,
               long* sequence) {
    if (name.size() < prefix.size() + kWhenLength || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string w = name.substr(prefix.size(), kWhenLength);
    for (size_t i = 0; i < kWhenLength; i++) {
        char c = w[i];
        bool want = i == 8 ? c == 'T' : i == 15 ? c == 'Z' : c >= '0' && c <= '9';
        if (!want) {
            return false;
        }
    }
    std::string rest = name.substr(prefix.size() + kWhenLength);
    *sequence = 1;
    if (!rest.empty()) {
        if (rest.size() < 2 || rest.size() > 10 || rest[0] != '-' || rest[1] == '0' ||
            rest.find_first_not_of("0123456789", 1) != std::string::npos) {
            return false;
        }
        *sequence = atol(rest.c_str() + 1);
        if (*sequence < 2) {
            return false;
        }
    }
    *when = name.substr(prefix.size());
    return true;
}

struct Names {
    std::string dir;
    std::string vaultPrefix;    // "scores.vault."
    std::string journalPrefix;  // "scores.journal."

    explicit Names(const std::string& vaultPath)
        : dir(DirectoryOf(vaultPath)),
          vaultPrefix(BaseNameOf(vaultPath) + "."),
          journalPrefix(BaseNameOf(JournalPathFor(vaultPath.c_str()).chars()) + ".") {}

    std::string VaultCopy(const std::string& when) const { return dir + "/" + vaultPrefix + when; }
    std::string JournalCopy(const std::string& when) const {
        return dir + "/" + journalPrefix + when;
    }
};

// Every copy of this vault in its directory, newest first. Files of other
// vaults, and other names beside this one (".tmp", ".bad-..."), never match.
bool ListCopies(const Names& names, std::vector<Copy>* copies, std::string* error) {
    DIR* d = opendir(names.dir.c_str());
    if (!d) {
        *error = "cannot read " + names.dir + ": " + strerror(errno);
        return false;
    }
    std::vector<Copy> found;
    auto note = [&found](const std::string& when, long sequence, bool vault) {
        for (Copy& c : found) {
            if (c.when == when) {
                (vault ? c.vault : c.journal) = true;
                return;
            }
        }
        Copy c;
        c.when = when;
        c.sequence = sequence;
        (vault ? c.vault : c.journal) = true;
        found.push_back(c);
    };
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name, when;
        long sequence;
        if (ParseWhen(name, names.vaultPrefix, &when, &sequence)) {
            note(when, sequence, true);
        } else if (ParseWhen(name, names.journalPrefix, &when, &sequence)) {
            note(when, sequence, false);
        }
    }
    closedir(d);
    std::sort(found.begin(), found.end(),
              [](const Copy& a, const Copy& b) { return a.NewerThan(b); });
    *copies = found;
    return true;
}

std::string UtcNow() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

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
                 std::string* vaultTemp, std::string* journalTemp, std::string* error,
                 const std::function<void()>& betweenCopies) {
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
    vfd = open(vaultPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (vfd < 0) {
        return fail(vaultPath + ": cannot open: " + strerror(errno));
    }
    struct stat copied;
    fstat(vfd, &copied);
    *vaultTemp = CreateTemporaryBeside(vaultPath + ".backup");
    bool ok = !vaultTemp->empty() && CopyInto(vfd, *vaultTemp);
    if (!ok) {
        vaultTemp->clear();  // CopyInto removed it
        return fail("cannot write a copy in " + DirectoryOf(vaultPath) + ": " + strerror(errno));
    }
    if (betweenCopies) {
        betweenCopies();
    }
    int jfd = open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0 && errno != ENOENT) {
        return fail(journalPath + ": cannot open: " + strerror(errno));
    }
    if (jfd >= 0) {
        *journalTemp = CreateTemporaryBeside(journalPath + ".backup");
        ok = !journalTemp->empty() && CopyInto(jfd, *journalTemp);
        close(jfd);
        if (!ok) {
            journalTemp->clear();
            return fail("cannot write a copy in " + DirectoryOf(vaultPath) + ": " +
                        strerror(errno));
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
        return fail("cannot sync a copy in " + DirectoryOf(vaultPath) + ": " + strerror(errno));
    }
    return Attempt_Done;
}

// Gives the copies their final names under a <when> that neither file has
// yet (link fails rather than replace anything), then syncs the directory.
bool Publish(const Names& names, const std::string& vaultTemp, const std::string& journalTemp,
             std::string* when) {
    std::string base = UtcNow();
    for (int sequence = 1; sequence < 1000; sequence++) {
        std::string w = sequence == 1 ? base : base + "-" + std::to_string(sequence);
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
            unlink(v.c_str());
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        unlink(vaultTemp.c_str());
        if (!journalTemp.empty()) {
            unlink(journalTemp.c_str());
        }
        SyncPath(names.dir);
        *when = w;
        return true;
    }
    return false;
}

long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// "2026-12-21T06:15:00Z" from "20261221T061500Z[-n]".
std::string ReadableWhen(const std::string& when) {
    return when.substr(0, 4) + "-" + when.substr(4, 2) + "-" + when.substr(6, 2) + "T" +
           when.substr(9, 2) + ":" + when.substr(11, 2) + ":" + when.substr(13, 2) + "Z";
}

int ListBackups(const Names& names, std::ostream& out, std::ostream& err) {
    std::vector<Copy> copies;
    std::string error;
    if (!ListCopies(names, &copies, &error)) {
        return Fail(err, "backup", Exit_NoFile, error);
    }
    for (const Copy& c : copies) {
        out << ReadableWhen(c.when) << "  ";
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

int RunBackup(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    Names names(path);
    bool list = args.Has("list");
    const std::string* keepText = args.Value("keep");
    if (list && keepText) {
        return Fail(err, "backup", Exit_Usage, "--list and --keep do not go together");
    }
    if (list) {
        return ListBackups(names, out, err);
    }
    long keep = 7;
    if (keepText) {
        char* end = nullptr;
        errno = 0;
        keep = strtol(keepText->c_str(), &end, 10);
        if (keepText->empty() || *end != '\0' || errno != 0 || keep < 1 || keep > 100000 ||
            !isdigit(static_cast<unsigned char>((*keepText)[0]))) {
            return Fail(err, "backup", Exit_Usage,
                        "--keep: expected a whole number of copies, 1 or more");
        }
    }
    return BackupVault(path, keep, out, err, nullptr);
}

}  // namespace

int BackupVault(const std::string& path, long keep, std::ostream& out, std::ostream& err,
                const std::function<void()>& betweenCopies) {
    Names names(path);
    const std::string journal = JournalPathFor(path.c_str()).chars();
    std::string vaultTemp, journalTemp, error;
    Attempt a = Attempt_Raced;
    const int kAttempts = 50;
    for (int tries = 0; tries < kAttempts && a == Attempt_Raced; tries++) {
        if (tries > 0) {
            usleep(1000 * tries);  // a save came between: let it finish
        }
        a = CopyPair(path, journal, &vaultTemp, &journalTemp, &error, betweenCopies);
    }
    if (a == Attempt_Raced) {
        return Fail(err, "backup", Exit_WriteFailed,
                    path + ": the server saved it again during each of " +
                        std::to_string(kAttempts) + " attempts; try again");
    }
    if (a == Attempt_Failed) {
        return Fail(err, "backup", PathExists(path) ? Exit_WriteFailed : Exit_NoFile, error);
    }
    std::string when;
    if (!Publish(names, vaultTemp, journalTemp, &when)) {
        unlink(vaultTemp.c_str());
        if (!journalTemp.empty()) {
            unlink(journalTemp.c_str());
        }
        return Fail(err, "backup", Exit_WriteFailed,
                    "cannot name the copy in " + names.dir + ": " + strerror(errno));
    }
    out << "backed up " << path << " to " << names.VaultCopy(when);
    if (!journalTemp.empty()) {
        out << " and its journal to " << names.JournalCopy(when);
    }
    out << "\n";

    std::vector<Copy> copies;
    if (!ListCopies(names, &copies, &error)) {
        return Fail(err, "backup", Exit_WriteFailed, error + "; no older copy removed");
    }
    size_t removed = 0;
    for (size_t i = static_cast<size_t>(keep); i < copies.size(); i++) {
        unlink(names.VaultCopy(copies[i].when).c_str());
        unlink(names.JournalCopy(copies[i].when).c_str());
        removed++;
    }
    if (removed > 0) {
        SyncPath(names.dir);
        out << "removed " << Counted(removed, "older copy", "older copies") << " (keeping " << keep
            << ")\n";
    }
    return Exit_Ok;
}

const Command kBackupCommand = {
    "backup",
    "backup VAULT [--keep N] | backup VAULT --list",
    "Copies the vault file, and its journal when there is one, to dated copies beside it.",
    "The copies are VAULT.<UTC date-time> and, when the vault has a journal, the\n"
    "journal's name with the same ending, e.g. scores.vault.20261221T061500Z and\n"
    "scores.journal.20261221T061500Z (a second copy within the same second gets\n"
    "-2, -3, ...). Each is written under a temporary name, synced and then given\n"
    "its name, so a copy that is there is whole.\n"
    "\n"
    "A vault that a running server holds can be backed up: a save replaces the\n"
    "vault file at once, so the copy is always a whole file, and when a save\n"
    "comes between the copy of the vault and that of its journal the pair is\n"
    "taken again. Restored together (both renamed back, with the server\n"
    "stopped), the pair loads as the server would have reloaded it after a\n"
    "crash at that moment.\n"
    "\n"
    "  --keep N   after the copy, keep the newest N copies of this vault (default\n"
    "             7) and delete the older ones. Copies of other vaults, and any\n"
    "             other file, are never touched.\n"
    "  --list     show this vault's copies, newest first, with their sizes.\n",
    {"list"},
    {"keep"},
    1,
    1,
    RunBackup,
};
