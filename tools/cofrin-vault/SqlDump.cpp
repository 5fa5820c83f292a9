/*
 * Turns a list of entries into SQL text and decides, value by value, what may appear there as a
 * string. TableNameOption takes the table name from the arguments and has IsSqlTableName check it,
 * which must happen before WriteSqlDump, where the name goes between double quotes unescaped. For
 * each entry WriteSqlDump passes key and value through AppendTextOrHex, which asks IsPlainSqlText
 * whether to write a quoted string or hex digits. No state is kept between calls.
 */
#include "SqlDump.h"

#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "SqlSchema.h"
#include "Utf8.h"

// Comparing ranges by hand keeps the answer independent of the locale, and bytes outside ASCII
// fail them all. "a1" passes, while "1a" fails at its first character.
bool IsSqlTableName(std::string_view name) {
    if (name.empty() || name.size() > 63) {
        return false;
    }
    for (size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) {
            return false;
        }
    }
    return true;
}

int TableNameOption(const char* command, const Args& args, std::string* name, std::ostream& err) {
    // Only a missing option becomes "vault"; an empty name is refused. The name is stored before
    // the check, so after a failure it holds the refused text.
    const std::string* option = args.Value("table");
    *name = option ? *option : "vault";
    if (IsSqlTableName(*name)) {
        return Exit_Ok;
    }
    return Fail(err, command, Exit_Usage,
                "--table: \"" + *name +
                    "\" is not a plain table name (a letter or _, then letters, digits or _; 63 "
                    "at most)");
}

bool IsPlainSqlText(std::string_view bytes) {
    for (char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters, refusing all non-ASCII text.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n') || c == '\\') {
            return false;
        }
    }
    return IsValidUtf8(bytes);
}

// Working byte by byte cannot split a character, because in UTF-8 no byte of a multi-byte one
// equals a quote. "it's" becomes 'it''s'.
void AppendSqlString(std::string* out, std::string_view text) {
    out->push_back('\'');
    for (char c : text) {
        if (c == '\'') {
            out->push_back('\'');
        }
        out->push_back(c);
    }
    out->push_back('\'');
}

namespace {

void AppendHexLiteral(std::string* out, std::string_view bytes) {
    out->push_back('\'');
    AppendHex(out, bytes);
    out->push_back('\'');
}

// The text column's literal and the hex column's: text when the bytes are
// plain text, hex (with NULL in the text column) when they are not.
void AppendTextOrHex(std::string* out, std::string_view bytes, bool hexAlways) {
    // Writes exactly two expressions, text first, as the INSERT's column list expects for both
    // pairs. The key "a" gives 'a', '61'; a value "a" gives 'a', NULL; a value of the single byte
    // 0x01 gives NULL, '01'.
    bool text = IsPlainSqlText(bytes);
    if (text) {
        AppendSqlString(out, bytes);
    } else {
        out->append("NULL");
    }
    out->append(", ");
    if (!text || hexAlways) {
        AppendHexLiteral(out, bytes);
    } else {
        out->append("NULL");
    }
}

}  // namespace

void WriteSqlDump(const std::vector<EntryBytes>& entries, const std::string& table,
                  std::ostream& out) {
    // MySQL takes this as a name only under ANSI_QUOTES, so the sql_mode line must precede CREATE
    // TABLE.
    const std::string quoted = "\"" + table + "\"";
    // The hex widths are twice the longest entry's bytes: 2 * 255 = 510 for a key, 2 * 65535 =
    // 131070 for a value.
    out << "-- A vault of " << Counted(entries.size(), "entry", "entries")
        << ", written by cofrin-vault dump --format sql. It loads into\n"
           "--   SQLite:           sqlite3 -bail DB < FILE\n"
           "--   MySQL or MariaDB: mysql DB < FILE\n"
           "--   PostgreSQL:       PGCLIENTENCODING=UTF8 psql -v ON_ERROR_STOP=1 -f FILE DB\n"
           "--                     (a UTF8 database)\n"
           "-- \"key\" and \"value\" hold the bytes as text when they are valid UTF-8 with no\n"
           "-- control character but tab and newline, and are NULL otherwise; \"key_hex\"\n"
           "-- holds the key's bytes in hex (the primary key), \"value_hex\" the value's\n"
           "-- bytes in hex when \"value\" is NULL. \"value_int\" is the value as cofrin_get\n"
           "-- reads it as a number, NULL when it does not start with one. \"stamp\" is\n"
           "-- seconds since the epoch, 0 for a permanent entry, \"utc\" the same as a\n"
           "-- UTC date, NULL for 0. Text with a backslash goes as hex too: some\n"
           "-- settings read it as an escape.\n"
           "-- The two lines below run in MySQL and MariaDB only: standard quoting, and no\n"
           "-- server mode that changes what a literal holds.\n"
           "/*!40101 SET NAMES utf8mb4 */;\n"
           "/*!40101 SET SESSION sql_mode = "
           "'ANSI_QUOTES,NO_BACKSLASH_ESCAPES,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' */;\n"
           "BEGIN;\n"
           "CREATE TABLE "
        << quoted
        << " (\n"
           "  \"key_hex\" VARCHAR(510) NOT NULL PRIMARY KEY,\n"
           "  \"key\" VARCHAR(255),\n"
           "  \"value\" TEXT,\n"
           "  \"value_hex\" TEXT /*!40101 (131070) */,\n"
           "  \"value_int\" INTEGER,\n"
           "  \"stamp\" INTEGER NOT NULL,\n"
           "  \"utc\" VARCHAR(20)\n"
           ") /*!40101 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin */;\n"
           "-- MySQL commits at CREATE TABLE: the INSERTs get a transaction of their own there.\n"
           "/*!40101 BEGIN */;\n";
    // Naming the columns lets "key" come before "key_hex" here although the table declares them
    // the other way round.
    const std::string head =
        "INSERT INTO " + quoted +
        " (\"key\", \"key_hex\", \"value\", \"value_hex\", \"value_int\", \"stamp\", \"utc\") "
        "VALUES (";
    std::string s;
    for (const EntryBytes& e : entries) {
        s += head;
        AppendTextOrHex(&s, e.key, true);
        s += ", ";
        AppendTextOrHex(&s, e.value, false);
        // Set only when ValueAsInteger returns true, and read only then: "12abc" gives 12, "abc"
        // NULL.
        int32_t number;
        s += ", " + (ValueAsInteger(e.value, &number) ? std::to_string(number) : "NULL");
        s += ", " + std::to_string(e.stamp) + ", ";
        if (e.stamp == 0) {
            s += "NULL";
        } else {
            AppendSqlString(&s, StampUtc(e.stamp));
        }
        s += ");\n";
        // Tested after a whole row, so the buffer may pass 65536 bytes by part of one row but does
        // not grow with the vault.
        if (s.size() > (1 << 16)) {
            out << s;
            s.clear();
        }
    }
    // Goes out with the rows still buffered; a script cut off before it leaves its transaction
    // uncommitted.
    s += "COMMIT;\n";
    out << s;
}
