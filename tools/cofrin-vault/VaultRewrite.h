#ifndef COFRIN_VAULT_TOOL_VAULTREWRITE_H
#define COFRIN_VAULT_TOOL_VAULTREWRITE_H

#include <ostream>
#include <string>

#include "VaultFile.h"

// Every command that writes a vault file keeps what it replaces when that
// does not load as it stands: a file that cannot be read, or one the loader
// reads otherwise than it stands (a key recorded twice, bytes after the last
// record, a NUL inside a value; see check). Those bytes hold what no load
// shows, so they go to "<file>.bad-<time>" first, as the vault's own open
// keeps them, and the command says where on `err`.
//
// The commands that write a file themselves (import, merge) do it through
// RewriteVaultFile. The edits (set, remove, prune, recover) go through the
// vault class, whose open keeps the same copy with the same function; the
// edit passes on what the vault logs (OfflineEdit.h).

// Replaces the vault file at `path` with `map`, atomically, after keeping
// the copy described above when one is due (with a note on `err`). Exit_Ok,
// or Exit_WriteFailed after one line on `err` when the copy or the write
// failed; then the file is as it was. A caller that has just loaded the file
// cleanly (under the vault's lock) passes the anomalies ReadVaultFile gave,
// which spares a second read.
int RewriteVaultFile(const char* command, const std::string& path, VaultMap& map, std::ostream& err,
                     const uint32_t* loadedWithAnomalies = nullptr);

#endif
