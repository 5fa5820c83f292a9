#ifndef COFRIN_VAULT_TOOL_BACKUP_H
#define COFRIN_VAULT_TOOL_BACKUP_H

#include <functional>
#include <ostream>
#include <string>

// The body of the backup command for one vault: copies the vault file at
// `path` and its journal into `copyDir` (see the command's help), then, when
// `keep` is above 0, keeps the newest `keep` copies of this vault there, the
// new one always among them. `betweenCopies`, when set, runs in every
// attempt after the vault file is copied and before the journal is, where a
// server's save would make the pair inconsistent; tests put a save there.
// Returns the exit status.
int BackupVault(const std::string& path, const std::string& copyDir, long keep, std::ostream& out,
                std::ostream& err, const std::function<void()>& betweenCopies);

#endif
