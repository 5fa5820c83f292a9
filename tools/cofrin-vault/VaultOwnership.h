#ifndef COFRIN_VAULT_TOOL_VAULTOWNERSHIP_H
#define COFRIN_VAULT_TOOL_VAULTOWNERSHIP_H

#include <ostream>
#include <string>

#include "VaultLock.h"

// The tool and a running server never write one vault at once: every command
// that writes a vault owns it first, through the vault's own lock
// (VaultLock.h), for as long as it reads, changes and saves it.
//
// A command that writes calls LockVaultForWriting first, before it looks at
// any of the vault's files, and keeps `lock` until it is done:
//
//     VaultLock lock;
//     int status = LockVaultForWriting("set", path, &lock, err);
//     if (status != Exit_Ok) {
//         return status;  // the line on `err` tells why
//     }
//
// No option overrides a held vault: the server that holds it would overwrite
// the edit at its next save and lose its own changes to a replayed journal.

// Exit_Ok with `lock` taken; Exit_VaultHeld when a server (or another tool)
// has the vault open; Exit_WriteFailed when the lock file cannot be made.
int LockVaultForWriting(const char* command, const std::string& vaultPath, VaultLock* lock,
                        std::ostream& err);

// Refuses a journal that a crash left beside a vault the command owns now
// (so no server has it open): Exit_JournalPresent after one line on `err`
// that points to recover, and to --force where `forceReplays`.
int RefuseLeftOverJournal(const char* command, const std::string& journalPath, bool forceReplays,
                          std::ostream& err);

// For a command that only reads: one line on `err` when a process has the
// vault open, since its file then lags behind what that process holds.
void NoteIfOpenElsewhere(const char* command, const std::string& vaultPath, std::ostream& err);

// The vault file a journal belongs to: "x.journal" -> "x.vault".
std::string VaultPathForJournal(const std::string& journalPath);

#endif
