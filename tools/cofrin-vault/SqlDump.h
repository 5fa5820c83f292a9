#ifndef COFRIN_VAULT_TOOL_SQLDUMP_H
#define COFRIN_VAULT_TOOL_SQLDUMP_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"
#include "VaultEntries.h"

// The vault as one SQL script that SQLite, MySQL/MariaDB and PostgreSQL all
// load: a CREATE TABLE and one INSERT per entry inside a transaction.
//
//     CREATE TABLE "vault" (
//       "key_hex"   VARCHAR(510) NOT NULL PRIMARY KEY,  -- the key's bytes in hex, always
//       "key"       VARCHAR(255),  -- the key as text; NULL when it is not plain text
//       "value"     TEXT,          -- the value as text; NULL when it is not plain text
//       "value_hex" TEXT,          -- the value's bytes in hex when it is not plain text
//       "stamp"     INTEGER NOT NULL  -- seconds since the epoch, 0 = permanent
//     );
//
// Plain text is valid UTF-8 with no control character but tab and newline.
// Why this shape: PostgreSQL refuses text that is not UTF-8, the clients
// that read the script (the sqlite3 and mysql shells) drop a carriage return
// before a newline even inside a string, and the three databases spell
// binary types and their literals differently; so anything but plain text
// goes as hex in a text column, which all three read the same way (UNHEX() in MySQL, decode(..,
// 'hex') in PostgreSQL, unhex() in SQLite 3.41 and later). The primary key is the hex form because
// MySQL's text collations ignore case or trailing blanks, which would make two keys collide.
//
// MySQL and MariaDB read backslashes in string literals as escapes and
// double quotes as strings, unlike the standard; the script first sets
// their session to ANSI_QUOTES and NO_BACKSLASH_ESCAPES, inside /*!...*/
// comments that only they execute. Then every string literal is the bytes
// in single quotes with quotes doubled, the same text in all three.

// True for a table name the dump accepts: an ASCII letter or underscore,
// then letters, digits and underscores, at most 63 in all (PostgreSQL's
// limit). Anything else is refused rather than quoted: the name is written
// into the SQL, and nothing outside this set may change what it does.
bool IsSqlTableName(std::string_view name);

// True when `bytes` can stand in a string literal of the script as they are.
bool IsPlainSqlText(std::string_view bytes);

// The --table option of `args` ("vault" when absent) into `name`: Exit_Ok,
// or Exit_Usage after one line for `command` on `err` when it is no table
// name.
int TableNameOption(const char* command, const Args& args, std::string* name, std::ostream& err);

// `text` as an SQL string literal, in single quotes with quotes doubled.
// Every other byte goes through as it is (see above for backslashes).
void AppendSqlString(std::string* out, std::string_view text);

// Writes the whole script. `table` must pass IsSqlTableName.
void WriteSqlDump(const std::vector<EntryBytes>& entries, const std::string& table,
                  std::ostream& out);

#endif
