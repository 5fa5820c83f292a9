#ifndef COFRIN_VAULT_TOOL_SQLITEVAULT_H
#define COFRIN_VAULT_TOOL_SQLITEVAULT_H

#include <string>
#include <vector>

#include "VaultEntries.h"

// A vault as an SQLite database, written by export and read back by import:
// one table, as SqlSchema.h documents it, with "key" the primary key.
//
// A key or value is stored as TEXT when its bytes are valid UTF-8 and as a
// BLOB of the same bytes otherwise (a TEXT column keeps a BLOB as it is), so
// tools and web pages see text wherever there is text, and every entry reads
// back byte for byte. The same bytes always take the same type, so two
// different keys never compare equal.

// Writes `entries` into a new database that then replaces `dbPath`
// atomically (a temporary file beside it, synced and renamed): a reader never
// sees half an export, and a failure leaves `dbPath` as it was. False with a
// message in `error`.
bool WriteSqliteVault(const std::string& dbPath, const std::string& table,
                      const std::vector<EntryBytes>& entries, std::string* error);

// Adds the table to the existing database at `dbPath`, replacing a table of
// that name, in one transaction: a reader sees the old table or the new one,
// and every other table, view and index stays as it was. False with a
// message in `error`, the database then unchanged.
bool AddSqliteTable(const std::string& dbPath, const std::string& table,
                    const std::vector<EntryBytes>& entries, std::string* error);

// Reads the "key", "value" and "stamp" of every row of `table` (other
// columns are ignored). `table` must be an ordinary table: a view or a
// virtual table is refused, as is anything the untrusted schema would run.
// Keys and values may be TEXT or BLOB and must be storable in a vault (no
// NUL byte, at most 255 and 65535 bytes), stamps integers in the 32-bit
// signed range; the first row that is not is named in `error`. Rows come in
// the table's order; a key seen twice keeps its last.
bool ReadSqliteVault(const std::string& dbPath, const std::string& table,
                     std::vector<EntryBytes>* entries, std::string* error);

#endif
