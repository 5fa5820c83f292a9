// dump --format sql: the table name is checked, literals are quoted, and the
// rows are the vault as it loads. That the script loads into the databases
// themselves is sql-load.sh's part.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SqlDump.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

const char kInsert[] =
    "INSERT INTO \"vault\" (\"key\", \"key_hex\", \"value\", \"value_hex\", \"value_int\", "
    "\"stamp\", \"utc\") VALUES ";

TEST(SqlText, OnlyPlainNamesAreTableNames) {
    const std::vector<std::string> accepted = {"vault", "_t", "Scores_2", std::string(63, 'n')};
    const std::vector<std::string> refused = {
        "",    "1scores", "a-b",         "a b",  "x\"; DROP TABLE y; --", "t;", "\"t\"",
        "`t`", "t.",      "caf\xc3\xa9", "a\nb", std::string(64, 'n')};
    for (const std::string& name : accepted) {
        EXPECT_TRUE(IsSqlTableName(name)) << name;
    }
    for (const std::string& name : refused) {
        EXPECT_FALSE(IsSqlTableName(name)) << name;
    }
}

TEST(SqlText, LiteralsDoubleQuotesAndKeepEveryOtherByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"back\\", "'back\\'"},
        {"two\nlines\r\n", "'two\nlines\r\n'"},
        {"\"; DROP TABLE t; --", "'\"; DROP TABLE t; --'"},
    };
    for (const auto& c : cases) {
        std::string s;
        AppendSqlString(&s, c.first);
        EXPECT_EQ(s, c.second);
    }
}

TEST(SqlText, PlainTextIsUtf8WithoutControlsButTabAndNewlineNorBackslash) {
    // A database shell drops a CR before a newline even inside a string, so
    // such bytes go as hex.
    for (const char* text : {"", "a b", "tab\there", "two\nlines", "caf\xc3\xa9", "del\x7f"}) {
        EXPECT_TRUE(IsPlainSqlText(text)) << text;
    }
    // A backslash is an escape in some servers' settings; as hex it is a
    // backslash in all of them.
    for (const char* bytes :
         {"cr\r\n", "\r", "bell\x07", "esc\x1b[0m", "p\xff", "\xc3", "x\\", "\\'"}) {
        EXPECT_FALSE(IsPlainSqlText(bytes)) << bytes;
    }
}

class SqlDumpTest : public ToolTest {};

TEST_F(SqlDumpTest, RowsAreTheEntriesAsTheVaultLoadsThem) {
    // A key stored twice loads with its later record; a NUL cuts a key or
    // value there, as the loader cuts it; bytes that are not UTF-8 go as hex.
    WriteFile(vault_, file::Vault({{"a", {"old", 1}},
                                   {"b\xff", {"v\xfe", 2}},
                                   {"a", {"new", 3}},
                                   {std::string("c\0d", 3), {std::string("x\0y", 3), 0}}}));
    ToolRun r = RunArgs({"dump", vault_, "--format", "sql"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t a = r.out.find(std::string(kInsert) +
                          "('a', '61', 'new', NULL, NULL, 3, '1970-01-01T00:00:03Z');\n");
    size_t b = r.out.find(std::string(kInsert) +
                          "(NULL, '62ff', NULL, '76fe', NULL, 2, '1970-01-01T00:00:02Z');\n");
    size_t c = r.out.find(std::string(kInsert) + "('c', '63', 'x', NULL, NULL, 0, NULL);\n");
    EXPECT_NE(a, std::string::npos) << r.out;
    EXPECT_NE(b, std::string::npos) << r.out;
    EXPECT_NE(c, std::string::npos) << r.out;
    EXPECT_TRUE(a < b && b < c) << "rows in key order";
    EXPECT_EQ(r.out.find("'old'"), std::string::npos);
    EXPECT_EQ(r.out.find("BEGIN;\nCREATE TABLE \"vault\""), r.out.find("BEGIN;"));
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "COMMIT;\n");
}

TEST_F(SqlDumpTest, TheTableNameIsUsedOnlyWhenPlain) {
    WriteFile(vault_, file::Vault({{"k", {"v", 1}}}));
    ToolRun named = RunArgs({"dump", vault_, "--format=sql", "--table", "player_scores"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("CREATE TABLE \"player_scores\" ("), std::string::npos);
    EXPECT_NE(named.out.find("INSERT INTO \"player_scores\" ("), std::string::npos);

    for (const char* bad : {"t\"; DROP TABLE x; --", "1t", ""}) {
        ToolRun r = RunArgs({"dump", vault_, "--format=sql", "--table", bad});
        EXPECT_EQ(r.status, 64) << bad;
        EXPECT_EQ(r.out, "") << bad;
        EXPECT_NE(r.err.find("not a plain table name"), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunArgs({"dump", vault_, "--table", "t"}).status, 64) << "--table without sql";
}

TEST_F(SqlDumpTest, ADamagedFileGivesNoScript) {
    WriteFile(vault_, file::Header(2) + file::Record("k", "v", 1));
    ToolRun r = RunArgs({"dump", vault_, "--format", "sql"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(RunArgs({"dump", vault_, "--format", "sql", "--partial"}).status, 64);
}

}  // namespace
