// export --sqlite and import --sqlite: the database's table and types, the
// atomic replacement, what import refuses, and a round trip of 1e5 entries
// back byte for byte.

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Drives the tool's export and import between a vault file and a SQLite database, and judges the
// outcome through the sqlite3 library itself rather than through the tool's own reading. A test
// writes a vault or builds a database by hand, runs the command, then compares exit status,
// messages, rows or the directory's contents. Data goes from vault_ to db_ on export and back into
// a vault on import, and the round trip chains both. Refusals are checked by taking a snapshot of
// the directory before the command and comparing it afterwards.
class SqliteExportTest : public ToolTest {
protected:
    // Only names the database and creates nothing, so a test that needs one beforehand makes it,
    // and one can check that a missing database stays missing.
    void SetUp() override {
        ToolTest::SetUp();
        db_ = Path("scores.db");
    }

    // Every row as "key-type key-hex|value-type value-hex|stamp|utc", in key order.
    std::vector<std::string> Rows(const std::string& table = "vault") {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        // Read-only without the create flag: a missing file fails here instead of turning into a
        // new, empty database.
        EXPECT_EQ(sqlite3_open_v2(db_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // hex() makes any bytes comparable as plain text. ifnull is needed because || with a NULL
        // operand gives NULL: one permanent entry would turn its whole row into NULL, and the
        // string below cannot be built from a null pointer. The table name is joined in because
        // SQL parameters cannot stand for identifiers.
        std::string sql =
            "SELECT typeof(key) || ' ' || hex(key) || '|' || typeof(value) || ' ' || "
            "hex(value) || '|' || stamp || '|' || ifnull(utc, 'NULL') FROM " +
            table + " ORDER BY key";
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        // A failed prepare leaves stmt null and EXPECT does not stop the function, so the test
        // guards the loop. The text is copied at once, since SQLite's pointer holds only until the
        // next step.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        // Finalize comes first: sqlite3_close refuses to close a connection that still has a
        // statement open.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }

    std::string db_;
};

TEST_F(SqliteExportTest, TextStaysTextAndOtherBytesBecomeBlobs) {
    WriteFile(vault_, file::Vault({{"it's \\ \"q\"\n", {"caf\xc3\xa9", 1700000000}},
                                   {"p\xff", {"v\xfe", 0}},
                                   {"", {"", -1}}}));
    ToolRun r = RunArgs({"export", vault_, "--sqlite", db_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exported 3 entries from " + vault_ + " into " + db_ + ", table vault\n");
    // SQLite sorts text before blobs, so the order is not that of the records: the empty key, the
    // text key, then the blob. Stamp 0 has no utc, while -1 is a real time, one second before
    // 1970.
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "text |text |-1|1969-12-31T23:59:59Z",
                          "text 69742773205C202271220A|text 636166C3A9|1700000000|"
                          "2023-11-14T22:13:20Z",
                          "blob 70FF|blob 76FE|0|NULL",
                      }));
}

TEST_F(SqliteExportTest, ReplacesTheDatabaseWholeOrNotAtAll) {
    WriteFile(vault_, file::Vault({{"k", {"v", 1}}}));
    // Content that SQLite cannot open as a database, so the export succeeds only if it replaces
    // the file and does not try to alter it.
    WriteFile(db_, "not a database, but the operator's file");
    // Differs from the 0644 that SQLite asks for by default on a new file, so a mode that was not
    // carried over shows below.
    chmod(db_.c_str(), 0640);
    ASSERT_EQ(RunArgs({"export", vault_, "--sqlite", db_, "--table", "scores"}).status, 0);
    EXPECT_EQ(Rows("scores"), std::vector<std::string>{"text 6B|text 76|1|1970-01-01T00:00:01Z"});
    struct stat st;
    ASSERT_EQ(stat(db_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's mode is kept";

    // Taken after the good export, so the failures below must leave that database in place as well
    // as add nothing. They end with 64 for bad arguments, 1 for a missing vault and 7 for a target
    // that cannot be written.
    DirContents before = Contents();
    EXPECT_EQ(
        RunArgs({"export", vault_, "--sqlite", db_, "--table", "x; DROP TABLE scores"}).status, 64);
    EXPECT_EQ(RunArgs({"export", vault_}).status, 64) << "no --sqlite";
    EXPECT_EQ(RunArgs({"export", Path("missing.vault"), "--sqlite", db_}).status, 1);
    EXPECT_EQ(RunArgs({"export", vault_, "--sqlite", Path("no/such/dir.db")}).status, 7);
    EXPECT_EQ(Contents(), before) << "a refused or failed export leaves no file behind";
}

TEST_F(SqliteExportTest, ReadingBackRefusesWhatAVaultCannotHold) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // The columns have no declared type, so SQLite keeps each value as given: 1.5 stays a real.
    // Each table but the first breaks one rule: x'610062' is "a", NUL, "b"; 2147483648 is
    // INT32_MAX + 1; the printf gives 256 bytes of key, one past the longest.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE ok (key, value, stamp); INSERT INTO ok VALUES ('a', 'b', 1);"
                     "CREATE TABLE nul (key, value, stamp); INSERT INTO nul VALUES "
                     "(x'610062', 'b', 1);"
                     "CREATE TABLE null_value (key, value, stamp); INSERT INTO null_value "
                     "VALUES ('a', NULL, 1);"
                     "CREATE TABLE real_stamp (key, value, stamp); INSERT INTO real_stamp "
                     "VALUES ('a', 'b', 1.5);"
                     "CREATE TABLE big_stamp (key, value, stamp); INSERT INTO big_stamp "
                     "VALUES ('a', 'b', 2147483648);"
                     "CREATE TABLE long_key (key, value, stamp); INSERT INTO long_key VALUES "
                     "(printf('%.256c', 'k'), 'b', 1);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    // The good table comes first: it has the same untyped columns, so the refusals below are due
    // to the values and not to the table's shape.
    ToolRun ok = RunArgs({"import", vault_, "--sqlite", db_, "--table", "ok"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "imported 1 entry into " + vault_ + "\n");
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"b", 1}}}));
    DirContents before = Contents();
    // "none" is no table at all. The target is the vault the first import wrote, so a row accepted
    // by mistake would change it and fail the comparison at the end.
    for (const char* table : {"nul", "null_value", "real_stamp", "big_stamp", "long_key", "none"}) {
        ToolRun r = RunArgs({"import", vault_, "--sqlite", db_, "--table", table, "--merge"});
        EXPECT_EQ(r.status, 8) << table;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    }
    // 8 is for a source that cannot be read, 64 for arguments that are wrong in themselves: a bad
    // table name, two sources, or none.
    EXPECT_EQ(RunArgs({"import", vault_, "--sqlite", Path("none.db")}).status, 8);
    EXPECT_EQ(RunArgs({"import", vault_, "--sqlite", db_, "--table", "ok;"}).status, 64);
    EXPECT_EQ(RunArgs({"import", vault_, Path("in.json"), "--sqlite", db_}).status, 64);
    EXPECT_EQ(RunArgs({"import", vault_}).status, 64);
    EXPECT_EQ(Contents(), before);
}

// import --sqlite reads someone else's file: whatever its schema would
// compute is refused, and however much a table asks for, the import ends
// with exit 8 and the vault as it was, never with an abort. Each runs as a
// process of its own under a memory limit, which a view without end or a
// table of huge generated values meets.
TEST_F(SqliteExportTest, ImportReadsOnlyAPlainTableAndRunsNothingOfItsSchema) {
    // There is no LIMIT, so the rows k1, k2, k3 and so on never end. Creating a view runs nothing,
    // so the set-up returns at once and only a reader of the view would be caught.
    const char* recursive =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT 'k' || x AS key, "
        "'v' AS value, 1 AS stamp FROM c";
    // SQLite matches names without regard to case, so VAULT is found as vault. In the last case
    // the generated column is not STORED, so the file stays small and the values appear only on
    // reading: 8000 rows of 60000 bytes are 480,000,000 bytes, more than the limit of 300000 KiB
    // set below.
    struct Case {
        const char* what;
        std::string schema;
        const char* message;      // a part of the error line
        bool needsLimit = false;  // only the memory limit stops it
    } cases[] = {
        {"a view", "CREATE VIEW vault AS SELECT 'a' AS key, 'b' AS value, 1 AS stamp",
         "vault is a view, not a table"},
        {"a view without end", std::string("CREATE VIEW vault AS ") + recursive, "is a view"},
        {"a view named in another case", std::string("CREATE VIEW VAULT AS ") + recursive,
         "is a view"},
        {"a virtual table",
         "CREATE VIRTUAL TABLE vault USING fts4(key, value, stamp);"
         "INSERT INTO vault VALUES ('a', 'b', 1)",
         "vault is a virtual, not a table"},
        {"generated values past memory",
         "CREATE TABLE vault (key, stamp, value AS (printf('%.*c', 60000, 'v')));"
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 8000) "
         "INSERT INTO vault (key, stamp) SELECT 'k' || x, 1 FROM c",
         "out of memory while reading it; nothing written", true},
    };
    // The sanitizer reserves its shadow memory up front, more than any limit
    // that would stop a table in time: there, the case that needs the limit
    // is left out, and the others run without one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COFRIN_TOOL_TEST_ASAN
#endif
#endif
#ifdef COFRIN_TOOL_TEST_ASAN
    const bool limited = false;
#else
    const bool limited = true;
#endif
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsLimit && !limited) {
            continue;
        }
        std::string path = Path("hostile.db");
        // The cases share one path, and a vault object left from the case before would make the
        // next CREATE fail.
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        // Leaves the database itself out, so the comparison covers the vault and any file the
        // import might leave behind.
        auto others = [&]() {
            DirContents c = Contents();
            c.erase("hostile.db");
            return c;
        };
        DirContents before = others();
        // The parentheses keep the limit within a subshell, and exec puts the tool in that shell's
        // place, so the status is the tool's own. The error line is merged into the output to be
        // searched.
        std::string limit = limited ? "ulimit -v 300000; " : "";
        Shell r = RunShell("(" + limit + "exec " + std::string(COFRIN_VAULT_BINARY) + " import " +
                           vault_ + " --sqlite " + path + ") 2>&1");
        EXPECT_EQ(r.status, 8) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(others(), before);
    }
}

TEST_F(SqliteExportTest, ARoundTripOfManyEntriesKeepsEveryByte) {
    // 1e5 entries whose keys and values run through every byte but NUL, with
    // the longest key and value there can be among them.
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> records;
    uint32_t x = 12345;
    // A generator with a fixed seed gives the same records on every run. Unsigned arithmetic wraps
    // at 2^32, which is well defined.
    auto next = [&x]() { return x = x * 1103515245u + 12345u; };
    for (int i = 0; i < 100000; i++) {
        // The number and colon make each key unique whatever bytes follow, which the count at the
        // end relies on: a repeated key would load as one entry.
        std::string key = std::to_string(i) + ":";
        std::string value;
        size_t keyExtra = next() % 12, valueLength = next() % 24;
        for (size_t n = 0; n < keyExtra; n++) {
            // Gives 1 to 255, never NUL, which would cut the string when the vault is loaded.
            key.push_back(static_cast<char>(1 + next() % 255));
        }
        for (size_t n = 0; n < valueLength; n++) {
            value.push_back(static_cast<char>(1 + next() % 255));
        }
        // Every seventh entry is permanent; the other stamps are spread over the whole signed
        // range, negative ones included.
        int32_t stamp = i % 7 == 0 ? 0 : static_cast<int32_t>(next());
        records.push_back({key, {value, stamp}});
    }
    // Neither byte is valid UTF-8, so the longest key and value travel as blobs.
    records.push_back({std::string(255, '\xff'), {std::string(65535, '\x80'), 1}});
    WriteFile(vault_, file::Vault(records));
    ASSERT_EQ(RunArgs({"export", vault_, "--sqlite", db_}).status, 0);
    std::string back = Path("back.vault");
    ToolRun r = RunArgs({"import", back, "--sqlite", db_});
    ASSERT_EQ(r.status, 0) << r.err;
    Entries got = VaultEntries(back);
    // The count is held against the records too, since a loss in both vaults would pass the
    // comparison of one with the other. That one uses EXPECT_TRUE so a failure does not print the
    // entries.
    EXPECT_EQ(got.size(), records.size());
    EXPECT_TRUE(got == VaultEntries(vault_));
}

// Runs SQL on the test's database; the first column of every row, "NULL"
// for a NULL.
std::vector<std::string> Query(const std::string& dbPath, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << ": " << sql;
    int rc;
    // Any result but a row ends the loop, an error included, so a failed step shows as a list that
    // is too short.
    while (stmt && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        rows.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

TEST_F(SqliteExportTest, ValueIntIsTheValueAsCofrinGetReadsIt) {
    // Leading digits count and the rest is ignored, and numbers out of range stop at the int32
    // limits. Text without a leading number gives NULL, which keeps it apart from a true "0".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"42", "42"},
        {"-7", "-7"},
        {"12abc", "12"},
        {" 7", "7"},
        {"+5", "5"},
        {"99999999999", "2147483647"},
        {"-99999999999", "-2147483648"},
        {"0", "0"},
        {"abc", "NULL"},
        {"", "NULL"},
        {"-", "NULL"},
        {"x1", "NULL"},
    };
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> records;
    for (size_t i = 0; i < cases.size(); i++) {
        // Starting at 100 keeps every key at three digits, so text order is case order; with k2
        // and k10, k10 would sort first.
        records.push_back({"k" + std::to_string(100 + i), {cases[i].first, 1}});
    }
    WriteFile(vault_, file::Vault(records));
    ASSERT_EQ(RunArgs({"export", vault_, "--sqlite", db_}).status, 0);
    std::vector<std::string> got = Query(db_, "SELECT value_int FROM vault ORDER BY key");
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(got[i], cases[i].second) << '"' << cases[i].first << '"';
    }
    // The dump's column holds the same.
    ToolRun dump = RunArgs({"dump", vault_, "--format", "sql"});
    // The fields are value, value_hex, value_int and stamp, in that order.
    EXPECT_NE(dump.out.find("'12abc', NULL, 12, 1, "), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("'abc', NULL, NULL, 1, "), std::string::npos);
}

// A web panel's database: its own table, and the tables of three vaults
// exported into it one after another, each equal to its vault.
TEST_F(SqliteExportTest, APanelDatabaseHoldsTheTablesOfSeveralVaults) {
    ToolRun none = RunArgs({"export", vault_, "--sqlite", db_, "--into-existing"});
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_FALSE(Exists(db_));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE admins (name TEXT); INSERT INTO admins VALUES ('root');"
                         "CREATE VIEW taken AS SELECT 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    // The scores are chosen so that text and number order differ: as text, "9" comes after "100".
    const std::map<std::string, Entries> vaults = {
        {"scores",
         {{"alice", {"100", 5}},
          {"bob", {"9", 6}},
          {"carol", {"10", 7}},
          {"dave", {"-3", 8}},
          {"eve", {"none yet", 9}}}},
        {"bans", {{"STEAM_0:1:2", {"cheating", 0}}, {"STEAM_0:1:3", {"spam", 1700000000}}}},
        {"settings", {{"motd", {"welcome", 0}}}},
    };
    for (const auto& v : vaults) {
        std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> records(
            v.second.begin(), v.second.end());
        WriteFile(Path(v.first + ".vault"), file::Vault(records));
        ToolRun r = RunArgs({"export", Path(v.first + ".vault"), "--sqlite", db_, "--table",
                             v.first, "--into-existing"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Checked only after all the exports, so one that harmed an earlier table would show.
    for (const auto& v : vaults) {
        std::vector<std::string> want;
        for (const auto& e : v.second) {
            want.push_back(e.first + "|" + e.second.first + "|" + std::to_string(e.second.second));
        }
        EXPECT_EQ(Query(db_, "SELECT key || '|' || value || '|' || stamp FROM " + v.first +
                                 " ORDER BY key"),
                  want)
            << v.first;
    }
    EXPECT_EQ(Query(db_, "SELECT name FROM admins"), std::vector<std::string>{"root"});
    // NULL is SQLite's smallest value, so "none yet" comes last in descending order, after -3.
    EXPECT_EQ(Query(db_, "SELECT key FROM scores ORDER BY value_int DESC"),
              (std::vector<std::string>{"alice", "carol", "bob", "dave", "eve"}));

    // Again, with one entry fewer: the table is replaced, the others stay.
    WriteFile(Path("scores.vault"), file::Vault({{"alice", {"101", 5}}}));
    ASSERT_EQ(RunArgs({"export", Path("scores.vault"), "--sqlite", db_, "--table", "scores",
                       "--into-existing"})
                  .status,
              0);
    EXPECT_EQ(Query(db_, "SELECT key || value_int FROM scores"),
              std::vector<std::string>{"alice101"});
    EXPECT_EQ(Query(db_, "SELECT count(*) FROM bans"), std::vector<std::string>{"2"});

    // A name another object holds fails as a whole, the database unchanged.
    std::string before = ReadFile(db_);
    // `taken` is the view made above, so the name is in use but not by a table that could be
    // replaced.
    ToolRun clash = RunArgs(
        {"export", Path("scores.vault"), "--sqlite", db_, "--table", "taken", "--into-existing"});
    EXPECT_EQ(clash.status, 7) << clash.err;
    EXPECT_EQ(ReadFile(db_), before);
    // The four are admins, bans, scores and settings; a table left over from the failed export
    // would make five.
    EXPECT_EQ(Query(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"4"});
}

}  // namespace
