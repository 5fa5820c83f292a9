#include "SqliteVault.h"

#include <sqlite3.h>
#include <stdint.h>
#include <unistd.h>

#include "EntryLimits.h"
#include "FileSafety.h"
#include "SqlSchema.h"
#include "TextForm.h"
#include "Utf8.h"

namespace {

// Closes the database however a function ends.
struct Database {
    sqlite3* db = nullptr;
    ~Database() { sqlite3_close(db); }
    std::string Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

int BindBytes(sqlite3_stmt* stmt, int column, const std::string& bytes) {
    int size = static_cast<int>(bytes.size());
    // A zero-length blob binds as NULL without a pointer; "" is valid UTF-8
    // anyway and goes as TEXT.
    if (IsValidUtf8(bytes)) {
        return sqlite3_bind_text(stmt, column, bytes.data(), size, SQLITE_STATIC);
    }
    return sqlite3_bind_blob(stmt, column, bytes.data(), size, SQLITE_STATIC);
}

bool Exec(sqlite3* db, const std::string& sql, std::string* error) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// Creates the table (SqlSchema.h) and inserts every entry, inside the
// transaction the caller began.
bool Fill(sqlite3* db, const std::string& table, const std::vector<EntryBytes>& entries,
          std::string* error) {
    const std::string quoted = "\"" + table + "\"";
    if (!Exec(db,
              "CREATE TABLE " + quoted +
                  " (\"key_hex\" TEXT NOT NULL, \"key\" TEXT NOT NULL PRIMARY KEY, "
                  "\"value\" TEXT NOT NULL, \"value_hex\" TEXT, \"value_int\" INTEGER, "
                  "\"stamp\" INTEGER NOT NULL, \"utc\" TEXT)",
              error)) {
        return false;
    }
    Statement insert;
    std::string sql = "INSERT INTO " + quoted +
                      " (\"key_hex\", \"key\", \"value\", \"value_hex\", \"value_int\", \"stamp\", "
                      "\"utc\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert.stmt, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    std::string keyHex, valueHex;
    for (const EntryBytes& e : entries) {
        std::string utc = e.stamp == 0 ? "" : StampUtc(e.stamp);
        keyHex.clear();
        AppendHex(&keyHex, e.key);
        valueHex.clear();
        AppendHex(&valueHex, e.value);
        int32_t number;
        sqlite3_stmt* st = insert.stmt;
        int rc =
            sqlite3_bind_text(st, 1, keyHex.data(), static_cast<int>(keyHex.size()), SQLITE_STATIC);
        if (rc == SQLITE_OK) {
            rc = BindBytes(st, 2, e.key);
        }
        if (rc == SQLITE_OK) {
            rc = BindBytes(st, 3, e.value);
        }
        if (rc == SQLITE_OK) {
            rc = IsValidUtf8(e.value)
                     ? sqlite3_bind_null(st, 4)
                     : sqlite3_bind_text(st, 4, valueHex.data(), static_cast<int>(valueHex.size()),
                                         SQLITE_STATIC);
        }
        if (rc == SQLITE_OK) {
            rc = ValueAsInteger(e.value, &number) ? sqlite3_bind_int64(st, 5, number)
                                                  : sqlite3_bind_null(st, 5);
        }
        if (rc == SQLITE_OK) {
            rc = sqlite3_bind_int64(st, 6, e.stamp);
        }
        if (rc == SQLITE_OK) {
            rc = e.stamp == 0 ? sqlite3_bind_null(st, 7)
                              : sqlite3_bind_text(st, 7, utc.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (rc == SQLITE_OK && sqlite3_step(st) != SQLITE_DONE) {
            rc = SQLITE_ERROR;
        }
        if (rc != SQLITE_OK) {
            *error = sqlite3_errmsg(db);
            return false;
        }
        sqlite3_reset(st);
    }
    return true;
}

// The bytes of a TEXT or BLOB column; false for any other type.
bool ColumnBytes(sqlite3_stmt* stmt, int column, std::string* bytes) {
    int type = sqlite3_column_type(stmt, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) {
        return false;
    }
    // Ask for the bytes in the column's own type, so nothing is converted.
    const void* data = type == SQLITE_BLOB
                           ? sqlite3_column_blob(stmt, column)
                           : static_cast<const void*>(sqlite3_column_text(stmt, column));
    int size = sqlite3_column_bytes(stmt, column);
    bytes->assign(static_cast<const char*>(data ? data : ""), static_cast<size_t>(size));
    return true;
}

}  // namespace

bool WriteSqliteVault(const std::string& dbPath, const std::string& table,
                      const std::vector<EntryBytes>& entries, std::string* error) {
    std::string temporary = CreateTemporaryBeside(dbPath);
    if (temporary.empty()) {
        *error = "cannot create a temporary file beside " + dbPath;
        return false;
    }
    bool ok;
    {
        Database d;
        ok = sqlite3_open_v2(temporary.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        if (!ok) {
            *error = d.Error();
        } else {
            // The file is a temporary one until it is complete: no rollback
            // journal and no syncs inside; the whole file is synced once
            // before the rename.
            ok = Exec(d.db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", error) &&
                 Fill(d.db, table, entries, error) && Exec(d.db, "COMMIT", error);
        }
        if (ok && sqlite3_close(d.db) != SQLITE_OK) {
            *error = d.Error();
            ok = false;
        } else if (ok) {
            d.db = nullptr;
        }
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    if (!ReplaceWith(temporary, dbPath)) {
        *error = "cannot move the new database over " + dbPath;
        return false;
    }
    return true;
}

namespace {

// The database is someone else's file: what its schema holds must not run.
// A view or a virtual table computes its rows (a view may recurse without
// end) and a schema's functions run unasked when trusted; only a plain
// table is read, with the schema untrusted, and no text or row longer than
// a vault entry could be.
const int kLongestRead = 1 << 20;

bool Distrust(sqlite3* db) {
    return sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) == SQLITE_OK &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) == SQLITE_OK &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr) == SQLITE_OK &&
           sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) == SQLITE_OK &&
           sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLongestRead) >= 0;
}

// True when `table` names an ordinary table of the main database; why not
// in `error` otherwise.
bool IsPlainTable(sqlite3* db, const std::string& table, std::string* error) {
    Statement kind;
    if (sqlite3_prepare_v2(db, "SELECT type FROM pragma_table_list(?1) WHERE schema = 'main'", -1,
                           &kind.stmt, nullptr) != SQLITE_OK ||
        sqlite3_bind_text(kind.stmt, 1, table.c_str(), -1, SQLITE_STATIC) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    int rc = sqlite3_step(kind.stmt);
    if (rc == SQLITE_DONE) {
        *error = "no table " + table;
        return false;
    }
    if (rc != SQLITE_ROW) {
        *error = sqlite3_errmsg(db);
        return false;
    }
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(kind.stmt, 0));
    if (type != "table") {
        *error = table + " is a " + type + ", not a table: only a table's rows are read";
        return false;
    }
    return true;
}

}  // namespace

bool AddSqliteTable(const std::string& dbPath, const std::string& table,
                    const std::vector<EntryBytes>& entries, std::string* error) {
    if (!PathExists(dbPath)) {
        *error = "no database there (without --into-existing export creates one)";
        return false;
    }
    Database d;
    if (sqlite3_open_v2(dbPath.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = d.Error();
        return false;
    }
    // A panel may be reading: wait for it rather than fail. The database is
    // someone else's file here too: nothing its schema holds runs.
    sqlite3_busy_timeout(d.db, 10000);
    if (!Distrust(d.db)) {
        *error = d.Error();
        return false;
    }
    if (!Exec(d.db, "PRAGMA synchronous = FULL; BEGIN IMMEDIATE", error)) {
        return false;
    }
    if (Exec(d.db, "DROP TABLE IF EXISTS \"" + table + "\"", error) &&
        Fill(d.db, table, entries, error) && Exec(d.db, "COMMIT", error)) {
        return true;
    }
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool ReadSqliteVault(const std::string& dbPath, const std::string& table,
                     std::vector<EntryBytes>* entries, std::string* error) {
    Database d;
    if (sqlite3_open_v2(dbPath.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        *error = d.Error();
        return false;
    }
    // One read transaction: the table checked is the table read.
    if (!Distrust(d.db) || sqlite3_exec(d.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !IsPlainTable(d.db, table, error)) {
        if (error->empty()) {
            *error = d.Error();
        }
        return false;
    }
    Statement select;
    std::string sql = "SELECT \"key\", \"value\", \"stamp\" FROM main.\"" + table + "\"";
    if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &select.stmt, nullptr) != SQLITE_OK) {
        *error = d.Error();
        return false;
    }
    entries->clear();
    for (size_t row = 1;; row++) {
        int rc = sqlite3_step(select.stmt);
        if (rc == SQLITE_DONE) {
            return true;
        }
        if (rc != SQLITE_ROW) {
            *error = d.Error();
            return false;
        }
        std::string at = "row " + std::to_string(row) + ": ";
        EntryBytes e;
        if (!ColumnBytes(select.stmt, 0, &e.key) || !ColumnBytes(select.stmt, 1, &e.value)) {
            *error = at + "a key and a value must be TEXT or BLOB";
            return false;
        }
        sqlite3_int64 stamp = sqlite3_column_int64(select.stmt, 2);
        if (sqlite3_column_type(select.stmt, 2) != SQLITE_INTEGER || stamp < INT32_MIN ||
            stamp > INT32_MAX) {
            *error = at + "the stamp must be an INTEGER in the 32-bit signed range";
            return false;
        }
        e.stamp = static_cast<int32_t>(stamp);
        if (e.key.find('\0') != std::string::npos || e.value.find('\0') != std::string::npos) {
            *error = at + "a key or value cannot hold a NUL byte";
            return false;
        }
        if (e.key.size() > kMaxKeyLength || e.value.size() > kMaxValueLength) {
            *error = at + "a key holds at most 255 bytes and a value at most 65535";
            return false;
        }
        entries->push_back(std::move(e));
    }
}
