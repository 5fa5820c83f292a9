#ifndef COFRIN_VAULT_TOOL_BACKUP_H
#define COFRIN_VAULT_TOOL_BACKUP_H

#include <functional>
#include <ostream>
#include <string>

// The body of the backup command: copies the vault file at `path` and its
// journal (see the command's help), then keeps the newest `keep` copies.
// `betweenCopies`, when set, runs in every attempt after the vault file is
// copied and before the journal is, where a server's save would make the
// pair inconsistent; tests put a save there. Returns the exit status.
int BackupVault(const std::string& path, long keep, std::ostream& out, std::ostream& err,
                const std::function<void()>& betweenCopies);

#endif
