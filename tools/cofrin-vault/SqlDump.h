#ifndef COFRIN_VAULT_TOOL_SQLDUMP_H
#define COFRIN_VAULT_TOOL_SQLDUMP_H

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Args.h"
#include "VaultEntries.h"

// The vault as one SQL script that SQLite, MySQL/MariaDB and PostgreSQL all
// load: a CREATE TABLE and one INSERT per entry inside a transaction. The
// table is the one SqlSchema.h documents, with key_hex the primary key.
//
// Plain text is valid UTF-8 with no control character but tab and newline,
// and no backslash. Why this shape: PostgreSQL refuses text that is not
// UTF-8, the clients that read the script (the sqlite3 and mysql shells)
// drop a carriage return before a newline even inside a string, and the
// three databases spell binary types and their literals differently; so
// anything but plain text goes as hex in a text column, which all three read
// the same way (UNHEX() in MySQL, decode(.., 'hex') in PostgreSQL, unhex()
// in SQLite 3.41 and later). The primary key is the hex form because MySQL's
// text collations ignore case or trailing blanks, which would make two keys
// collide.
//
// A string literal is the bytes in single quotes with quotes doubled, and
// must read the same in all three whatever their settings, or a key could
// end its literal and run as SQL. The one byte any of them reads otherwise
// is the backslash: an escape in PostgreSQL with standard_conforming_strings
// off, and in MySQL and MariaDB without NO_BACKSLASH_ESCAPES (psql and the
// mysql shell split statements by the same rule). No line of the script can
// fix PostgreSQL's setting, so text holding a backslash goes as hex. MySQL
// and MariaDB also read double quotes as strings, and their sql_mode can
// change more (EMPTY_STRING_IS_NULL turns '' into NULL); the script sets
// their whole session mode first, inside /*!...*/ comments that only they
// execute. Outside the literals the script holds only names that
// IsSqlTableName passed, NULL, numbers and hex digits. What is left to the
// client is its character set: psql reads the script in its client
// encoding, so the load line sets PGCLIENTENCODING=UTF8 (an encoding such as
// SJIS would take the byte before a quote as half of a character).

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
// Every other byte goes through as it is: `text` must be plain (see above).
void AppendSqlString(std::string* out, std::string_view text);

// Writes the whole script. `table` must pass IsSqlTableName.
void WriteSqlDump(const std::vector<EntryBytes>& entries, const std::string& table,
                  std::ostream& out);

#endif
