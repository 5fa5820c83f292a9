#include "OfflineEdit.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include "Command.h"
#include "ExitCodes.h"
#include "FileSafety.h"
#include "FileRescue.h"
#include "VaultFile.h"
#include "VaultLog.h"
#include "VaultOwnership.h"
#include "VaultScan.h"

namespace {

// A file's bytes, to put back if the edit fails.
struct FileBackup {
    bool existed = false;
    std::string bytes;

    bool Take(const std::string& path) {
        existed = PathExists(path);
        if (!existed) {
            return true;
        }
        // A journal that exists but cannot be read (a FIFO, which would
        // wait, included) is refused: putting back what we did not read
        // would empty it.
        FILE* in = OpenRegularForReading(path);
        if (!in) {
            return false;
        }
        char buf[16384];
        size_t got;
        while ((got = fread(buf, 1, sizeof(buf), in)) > 0) {
            bytes.append(buf, got);
        }
        bool read = !ferror(in);
        fclose(in);
        return read;
    }

    void Restore(const std::string& path) const {
        if (!existed) {
            unlink(path.c_str());
            return;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

// True when the file at `path` loads cleanly into exactly `entries`.
bool FileHolds(const std::string& path, const VaultMap& entries) {
    VaultMap loaded;
    if (ReadVaultFile(path.c_str(), &loaded) != Vault_Ok ||
        loaded.elements() != entries.elements()) {
        return false;
    }
    const VaultMap::Table& t = entries.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        if (!e) {
            continue;
        }
        VaultMap::Result r = loaded.find(CharsAndLength(e->key().chars(), e->key().length()));
        if (!r.found() || r->stamp != e->stamp || r->value().length() != e->value().length() ||
            memcmp(r->value().chars(), e->value().chars(), e->value().length()) != 0) {
            return false;
        }
    }
    return true;
}

// While an edit runs, what the vault logs (a copy kept of a file that loads
// otherwise than it stands, a journal replayed or set aside) goes to the
// command's standard error as notes: the operator must hear of it, as a
// server's log would tell. The tool runs one command at a time.
std::ostream* g_EditLog = nullptr;
const char* g_EditCommand = "";

void NoteVaultLog(const char* line) {
    if (g_EditLog) {
        *g_EditLog << "cofrin-vault " << g_EditCommand << ": note: " << line;
    }
}

struct VaultLogAsNotes {
    VaultLogAsNotes(const char* command, std::ostream& err) {
        g_EditLog = &err;
        g_EditCommand = command;
        SetVaultLogHook(NoteVaultLog);
    }
    ~VaultLogAsNotes() {
        SetVaultLogHook(nullptr);
        g_EditLog = nullptr;
    }
};

}  // namespace

int RunOfflineEdit(const EditPlan& plan, const std::function<void(Cofrin&)>& apply,
                   std::ostream& err) {
    const std::string& path = plan.path;
    // Owned from before the first look at the files until after the last
    // write, so that no server opens the vault in between.
    VaultLock lock;
    int locked = LockVaultForWriting(plan.command, path, &lock, err);
    if (locked != Exit_Ok) {
        return locked;
    }
    const std::string journal = JournalPathFor(path.c_str()).chars();
    bool journalExists = PathExists(journal);
    bool vaultExists = PathExists(path);

    if (plan.requireJournal && !journalExists) {
        return Fail(err, plan.command, Exit_NoFile, journal + ": no journal to recover");
    }
    if (!plan.allowDamagedFile || vaultExists) {
        VaultScan scan = ScanVaultFile(path);
        if (scan.error != Vault_Ok && !plan.allowDamagedFile) {
            return Fail(err, plan.command, ExitCodeFor(scan.error),
                        path + ": " + DescribeScanError(scan) + "; nothing changed");
        }
    }
    if (journalExists && !plan.useJournal) {
        return RefuseLeftOverJournal(plan.command, journal, true, err);
    }
    std::string dir = DirectoryOf(path);
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        return Fail(err, plan.command, Exit_WriteFailed,
                    "cannot write in " + dir + ": " + strerror(errno) + "; nothing changed");
    }
    FileBackup journalBackup;
    if (!journalBackup.Take(journal)) {
        return Fail(err, plan.command, Exit_WriteFailed,
                    "cannot read " + journal + "; nothing changed");
    }

    bool ok;
    {
        VaultLogAsNotes notes(plan.command, err);
        Cofrin vault(path.c_str());
        if (!vault.isValid()) {
            return Fail(err, plan.command, Exit_WriteFailed,
                        path + ": cannot open or create the file; nothing changed");
        }
        vault.Open();
        apply(vault);
        vault.Close();
        ok = !PathExists(journal) && FileHolds(path, vault.Entries());
    }
    if (!ok) {
        journalBackup.Restore(journal);
        if (!vaultExists) {
            unlink(path.c_str());
        }
        return Fail(err, plan.command, Exit_WriteFailed,
                    path + ": the save failed; the vault file and its journal are as they were");
    }
    return Exit_Ok;
}

EditPlan EditPlanFor(const char* command, const Args& args) {
    EditPlan plan;
    plan.command = command;
    plan.path = args.positional[0];
    plan.useJournal = args.Has("force");
    return plan;
}

bool StampOption(const Args& args, const char* name, int32_t* stamp, std::ostream& err,
                 const char* command, int* status) {
    const std::string* text = args.Value(name);
    if (!text) {
        return true;
    }
    if (!ParseStamp(*text, stamp)) {
        *status = Fail(err, command, Exit_Usage,
                       "--" + std::string(name) + " " + *text +
                           ": not a stamp (whole seconds since the epoch, 32-bit signed)");
        return false;
    }
    return true;
}
