#ifndef COFRIN_VAULT_TOOL_SQLSCHEMA_H
#define COFRIN_VAULT_TOOL_SQLSCHEMA_H

#include <stdint.h>

#include <string_view>

// The table a vault becomes in SQL, the same for dump --format sql (a
// script for SQLite, MySQL/MariaDB and PostgreSQL, SqlDump.h) and for export
// (an SQLite database, SqliteVault.h), so that a web panel reads either with
// the same queries. One row per entry, each key once:
//
//   column       type      holds
//   key_hex      text      the key's bytes in hex, always
//   key          text      the key as text; where its bytes are not text
//                          (below), NULL in a dump, a BLOB of them in SQLite
//   value        text      the value likewise
//   value_hex    text      the value's bytes in hex where "value" does not
//                          hold them as text; NULL otherwise
//   value_int    integer   the value as cofrin_get's integer form reads it
//                          (leading blanks, a sign, the digits up to the first
//                          other byte, clamped to 32 bits); NULL when the
//                          value starts with no number at all ("abc", "")
//   stamp        integer   seconds since the epoch, 0 for a permanent entry
//   utc          text      the stamp as "2023-11-14T22:13:20Z"; NULL for 0
//
// Text is, in a dump, valid UTF-8 with no control character but tab and
// newline (SqlDump.h says why), and in SQLite any valid UTF-8. The primary
// key is key_hex in a dump (MySQL's collations would make two keys collide)
// and key in SQLite, where a TEXT never equals a BLOB.
//
// A panel sorts scores with ORDER BY value_int DESC, with no CAST.

// The value as value_int holds it; false for NULL.
bool ValueAsInteger(std::string_view value, int32_t* number);

#endif
