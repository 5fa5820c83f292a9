// The SQL dump loaded by the databases themselves: Debian's sqlite3 shell
// always, and PostgreSQL and MariaDB servers where they are installed
// (scripts/build installs both; sql/sql-server.sh starts each on a socket
// of its own and stops it). Each must end up holding exactly the vault's
// keys, values and stamps, byte for byte.

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SqlSchema.h"
#include "ToolTestSupport.h"
#include "SqlDump.h"

namespace {

using namespace tt;

// A shell command with its standard error in its output, for the messages.
Shell RunMerged(const std::string& command) {
    return RunShell(command + " 2>&1");
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::string Lower(std::string hex) {
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    return hex;
}

std::string HexOf(const std::string& bytes) {
    std::string h = fb::Hex(bytes);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return h;
}

typedef std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> Records;

// Keys and values that quoting, escaping, encodings and collations get
// wrong, and ones written to end their literal or to start a command of a
// client at a line's start inside a string: each would touch `marker`.
Records HardRecords(const std::string& marker) {
    const std::string touch = "touch " + marker;
    return {
        // The dump sorts by key: "!" comes just before ",", so under a
        // backslash escape its value's end runs on into the next key's
        // literal, and that key's text stands as SQL.
        {"!", {"ends in a backslash\\", 15}},
        {", NULL, 5);COPY (SELECT 1) TO PROGRAM $$" + touch + "$$;--", {"v", 16}},
        {"\\'", {"'); COPY (SELECT 1) TO PROGRAM $$" + touch + "$$; --", 17}},
        {"shell lines", {"a\n.shell " + touch + "\n.system " + touch + "\nb", 18}},
        {"mysql lines", {"a\nsystem " + touch + "\nsource " + marker + "\ndelimiter //\nb", 19}},
        {"terminators", {"a\n/\ngo\n;\n-- c\n# c\n/* c */\nb", 20}},
        {"psql", {":'marker' :marker :\"marker\" $$ $x$", 21}},
        {"it's", {"a\\b", 0}},
        {"back\\", {"line1\nline2\r\n", 1700000000}},
        {"cr\r\nkey", {"\r", 14}},
        {"O'Brien \"x\" \\' ; DROP TABLE vault; --", {"'); DELETE FROM vault; --", 5}},
        {"p\xff\xfe", {"v\x80\x01", -1}},
        {"A", {"upper", 2}},
        {"a", {"lower", 3}},
        {"a ", {"trailing blank", 4}},
        {"", {"", 6}},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", {"\xe2\x82\xac", 7}},
        {std::string("nul\0cut", 7), {std::string("value\0cut", 9), 8}},
        {"\\x41\\n", {"\\\\", 10}},
        {"/*!40101 x */", {"$$ \\.", 11}},
        {"min", {"\t", INT32_MIN}},
        {"max", {"\x7f", INT32_MAX}},
        {std::string(255, '\xfe'), {std::string(65535, 'v'), 12}},
        {std::string(255, 'k'), {std::string(65535, '\xfe'), 13}},
        {"score", {" -42 points", 15}},
        {"overflow", {"99999999999", 16}},
    };
}

// "key hex|key text hex or NULL|value hex|stamp|value_int or NULL", sorted: what the table must
// hold for these records as the vault loads them (a NUL ends a string; a
// key that is not UTF-8 has no text form).
std::vector<std::string> ExpectedRows(const Records& records) {
    Entries loaded;
    for (const auto& r : records) {
        loaded[fb::CText(r.first)] = {fb::CText(r.second.first), r.second.second};
    }
    std::vector<std::string> rows;
    int32_t number;
    for (const auto& e : loaded) {
        rows.push_back(
            Lower(HexOf(e.first) + "|" + (IsPlainSqlText(e.first) ? HexOf(e.first) : "NULL") + "|" +
                  HexOf(e.second.first) + "|" + std::to_string(e.second.second) + "|" +
                  (ValueAsInteger(e.second.first, &number) ? std::to_string(number) : "NULL")));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(Lower(text.substr(at, end - at)));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// One database: how to start it, load a script and ask for the rows.
struct Database {
    const char* name;
    const char* kind;
    const char* query;     // the rows in ExpectedRows' form
    const char* settings;  // the server's, as sql-server.sh takes them
};

void PrintTo(const Database& db, std::ostream* os) {
    *os << db.name;
}

const char kPostgresqlRows[] =
    "SELECT key_hex, coalesce(encode(convert_to(\"key\", 'UTF8'), 'hex'), 'NULL'), "
    "coalesce(encode(convert_to(\"value\", 'UTF8'), 'hex'), value_hex), stamp, "
    "coalesce(value_int::text, 'NULL') FROM vault";
const char kMariadbRows[] =
    "SELECT key_hex, coalesce(lower(hex(`key`)), 'NULL'), coalesce(lower(hex(`value`)), "
    "value_hex), stamp, coalesce(value_int, 'NULL') FROM vault";

// Each server as installed, and with the settings that change what a
// literal holds: backslashes as escapes, and (MariaDB) '' as NULL.
const Database kDatabases[] = {
    {"sqlite", "sqlite",
     "SELECT key_hex || '|' || CASE WHEN \"key\" IS NULL THEN 'NULL' ELSE "
     "lower(hex(CAST(\"key\" AS BLOB))) END || '|' || "
     "CASE WHEN \"value\" IS NULL THEN value_hex ELSE lower(hex(CAST(\"value\" AS BLOB))) END || "
     "'|' || stamp || '|' || coalesce(value_int, 'NULL') FROM vault",
     ""},
    {"postgresql", "postgresql", kPostgresqlRows, ""},
    {"postgresql_backslash_escapes", "postgresql", kPostgresqlRows,
     "standard_conforming_strings=off escape_string_warning=on backslash_quote=on"},
    {"mariadb", "mariadb", kMariadbRows, ""},
    {"mariadb_hostile_sql_mode", "mariadb", kMariadbRows,
     "sql-mode=EMPTY_STRING_IS_NULL,PIPES_AS_CONCAT"},
};

class SqlLoadTest : public ToolTest, public ::testing::WithParamInterface<Database> {
protected:
    std::string Server(const std::string& action, const std::string& extra = "") {
        return std::string(COFRIN_SQL_SERVER_SCRIPT) + " " + action + " " + GetParam().kind + " " +
               Quote(Path("server")) + (extra.empty() ? "" : " " + extra);
    }
};

TEST_P(SqlLoadTest, TheDumpLoadsAsTheVaultHoldsIt) {
    const Database& db = GetParam();
    std::string kind = db.kind;
    if (kind != "sqlite" &&
        RunMerged(std::string(COFRIN_SQL_SERVER_SCRIPT) + " available " + kind).status != 0) {
        GTEST_SKIP() << kind << " is not installed (scripts/build installs it)";
    }
    chmod(dir_.c_str(), 0777);  // the server's user reads the script, and could write here
    const std::string marker = Path("marker");
    Records records = HardRecords(marker);
    WriteFile(vault_, file::Vault(records));
    std::string script = Path("dump.sql");
    ToolRun dump = RunArgs({"dump", vault_, "--format", "sql"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    WriteFile(script, dump.out);
    chmod(script.c_str(), 0644);

    Shell rows;
    if (kind == "sqlite") {
        std::string file = Path("t.db");
        Shell load = RunMerged("sqlite3 -bail " + Quote(file) + " < " + Quote(script));
        EXPECT_FALSE(Exists(marker)) << "a key or value ran as a command";
        ASSERT_EQ(load.status, 0) << load.out;
        rows = RunMerged("sqlite3 " + Quote(file) + " " + Quote(db.query));
    } else {
        // Stops the server however the test ends.
        struct Stop {
            std::string command;
            ~Stop() { RunMerged(command); }
        } stop{Server("stop")};
        Shell start = RunMerged(Server("start", db.settings));
        ASSERT_EQ(start.status, 0) << start.out << RunMerged(Server("log")).out;
        Shell load = RunMerged(Server("load", Quote(script)));
        EXPECT_FALSE(Exists(marker)) << "a key or value ran as a command";
        ASSERT_EQ(load.status, 0) << load.out.substr(0, 2000) << RunMerged(Server("log")).out;
        EXPECT_EQ(load.out, "") << "warnings or notices while loading";
        rows = RunMerged(Server("query", Quote(db.query)));
    }
    ASSERT_EQ(rows.status, 0) << rows.out.substr(0, 2000);
    // The rows that differ, cut short: some hold 128 KiB of hex.
    std::vector<std::string> got = Lines(rows.out), want = ExpectedRows(records), extra, missing;
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    for (const std::string& row : extra) {
        ADD_FAILURE() << "a row the vault does not hold: " << row.substr(0, 160);
    }
    for (const std::string& row : missing) {
        ADD_FAILURE() << "a row missing: " << row.substr(0, 160);
    }
    EXPECT_EQ(got.size(), want.size());
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlLoadTest, ::testing::ValuesIn(kDatabases),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
