/*
 * Asks for a vault's lock before a write and words the messages about a vault that is held or has
 * a journal left beside it. LockVaultForWriting turns the lock's three outcomes into exit
 * statuses, while NoteIfOpenElsewhere only informs and stops nothing.
 */
#include "VaultOwnership.h"

#include <errno.h>
#include <string.h>

#include "Command.h"
#include "ExitCodes.h"

int LockVaultForWriting(const char* command, const std::string& vaultPath, VaultLock* lock,
                        std::ostream& err) {
    switch (lock->Take(vaultPath.c_str())) {
        case VaultLock_Taken:
            return Exit_Ok;
        case VaultLock_Busy:
            return Fail(err, command, Exit_VaultHeld,
                        vaultPath +
                            ": a server has the vault open (or another cofrin-vault is writing "
                            "it); close the vault or stop the server first, --force does not "
                            "override this; nothing changed");
        case VaultLock_Failed:
            break;
    }
    // Copied before the message is put together, since the calls made there could change errno.
    std::string why = strerror(errno);
    return Fail(err, command, Exit_WriteFailed,
                std::string("cannot write the vault's lock file ") +
                    VaultLockPathFor(vaultPath.c_str()).chars() + ": " + why + "; nothing changed");
}

// Does not look for the journal itself: it prints and returns the status whenever it is called, so
// the caller tests for the file first.
int RefuseLeftOverJournal(const char* command, const std::string& journalPath, bool forceReplays,
                          std::ostream& err) {
    return Fail(err, command, Exit_JournalPresent,
                journalPath + " exists: a crash left it (no server has the vault open); run " +
                    (forceReplays ? "recover first, or use --force to replay it into this edit"
                                  : "recover first") +
                    "; nothing changed");
}

void NoteIfOpenElsewhere(const char* command, const std::string& vaultPath, std::ostream& err) {
    if (VaultIsHeldElsewhere(vaultPath.c_str())) {
        Fail(err, command, 0,
             "note: " + vaultPath +
                 " is open in a server: the file holds what it saved last, its journal what "
                 "reached it since");
    }
}

std::string VaultPathForJournal(const std::string& journalPath) {
    const std::string extension = ".journal";
    // The size test comes first because the subtraction would wrap round on a shorter path.
    // "a/x.journal" has 11 characters, keeps its first 3 and becomes "a/x.vault"; a path without
    // the extension comes back unchanged.
    if (journalPath.size() >= extension.size() &&
        journalPath.compare(journalPath.size() - extension.size(), extension.size(), extension) ==
            0) {
        return journalPath.substr(0, journalPath.size() - extension.size()) + ".vault";
    }
    return journalPath;
}
