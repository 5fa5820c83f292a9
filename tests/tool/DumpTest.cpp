// dump: every record in file order, in each of the three forms.

#include <string>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Writes one vault with three awkward records and compares the dump command's text, JSON and CSV
// output with it, then covers empty, damaged and missing files. SetUp fills vault_ before each
// test, and tests that need other contents overwrite it. The records hold quotes, a newline, a
// byte that is not valid UTF-8, an empty value and a negative stamp, so each output form has to
// show how it escapes or dates them.
class DumpTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The records take 7 + 4 + 15 = 26, 7 + 2 + 5 = 14 and 10 bytes. They therefore start at
        // 10, 36 and 50, the offsets expected in the text and JSON forms.
        WriteFile(vault_, file::Vault({{"motd", {"hi, \"you\"\nthere", 0}},
                                       {"p\xff", {"caf\xc3\xa9", 1700000000}},
                                       {"neg", {"", -1}}}));
    }
};

TEST_F(DumpTest, TextShowsOffsetStampDateAndQuotedBytes) {
    ToolRun r = RunArgs({"dump", vault_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 entries"), std::string::npos);
    EXPECT_NE(r.out.find("10        0            permanent             \"motd\"  "
                         "\"hi, \\\"you\\\"\\nthere\""),
              std::string::npos)
        << r.out;
    // The stray byte 0xff is escaped, while the two bytes of the accented letter are valid UTF-8
    // and pass through unchanged.
    EXPECT_NE(
        r.out.find("36        1700000000   2023-11-14T22:13:20Z  \"p\\xff\"  \"caf\xc3\xa9\""),
        std::string::npos)
        << r.out;
    // Stamp 0 means permanent, but -1 is an ordinary time, one second before the epoch.
    EXPECT_NE(r.out.find("-1           1969-12-31T23:59:59Z  \"neg\"  \"\""), std::string::npos)
        << r.out;
}

TEST_F(DumpTest, JsonListsTheRecordsInFileOrder) {
    ToolRun r = RunArgs({"dump", vault_, "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // JSON strings cannot carry arbitrary bytes, so the key that is not UTF-8 becomes an object
    // with its bytes in hex: "p" and 0xff give "70ff". The version 512 is 0x0200 in decimal.
    EXPECT_EQ(r.out,
              "{\"version\": 512, \"entries\": [\n"
              "  {\"offset\": 10, \"key\": \"motd\", \"value\": \"hi, \\\"you\\\"\\nthere\", "
              "\"stamp\": 0, \"utc\": \"permanent\"},\n"
              "  {\"offset\": 36, \"key\": {\"hex\": \"70ff\"}, \"value\": \"caf\xc3\xa9\", "
              "\"stamp\": 1700000000, \"utc\": \"2023-11-14T22:13:20Z\"},\n"
              "  {\"offset\": 50, \"key\": \"neg\", \"value\": \"\", \"stamp\": -1, "
              "\"utc\": \"1969-12-31T23:59:59Z\"}\n"
              "]}\n");
}

TEST_F(DumpTest, CsvQuotesWhatNeedsIt) {
    ToolRun r = RunArgs({"dump", vault_, "--format=csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comma, quotes and newline force quoting of the first value, and its inner quotes are
    // doubled. Its newline stays a bare LF although rows end in CR LF. Bytes that are not UTF-8
    // are written raw, without the hex form JSON uses.
    EXPECT_EQ(r.out,
              "key,value,stamp,utc\r\n"
              "motd,\"hi, \"\"you\"\"\nthere\",0,permanent\r\n"
              "p\xff,caf\xc3\xa9,1700000000,2023-11-14T22:13:20Z\r\n"
              "neg,,-1,1969-12-31T23:59:59Z\r\n");
}

TEST_F(DumpTest, AnEmptyVaultIsAnEmptyList) {
    WriteFile(vault_, file::Header(0));
    ToolRun r = RunArgs({"dump", vault_, "--format", "json"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"version\": 512, \"entries\": []}\n");
}

TEST_F(DumpTest, ADamagedFileFailsWithItsLoadErrorAndNoOutput) {
    // Wrong magic, version 0x0300, and a second record of 9 bytes that lacks its last one.
    const std::pair<std::string, int> cases[] = {
        {std::string("XXXX") + file::Header(0).substr(4), 2},
        {file::Header(0).substr(0, 4) + Bytes({0, 3}) + Le32(0), 3},
        {file::Header(2) + file::Record("a", "b", 1) + file::Record("c", "d", 2).substr(0, 8), 4},
    };
    for (const auto& c : cases) {
        WriteFile(vault_, c.first);
        ToolRun r = RunArgs({"dump", vault_, "--format", "json"});
        EXPECT_EQ(r.status, c.second) << r.err;
        // In the last case the first record is intact, yet nothing of it may be printed without
        // --partial. A consumer must not take half a dump for a whole one.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(vault_), std::string::npos);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    ToolRun missing = RunArgs({"dump", Path("none.vault")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

TEST_F(DumpTest, PartialDumpsTheRecordsBeforeTheDamage) {
    WriteFile(vault_,
              file::Header(2) + file::Record("a", "b", 1) + file::Record("c", "d", 2).substr(0, 8));
    ToolRun r = RunArgs({"dump", vault_, "--partial", "--format", "csv"});
    // The damage still sets the exit status, so a script can tell a partial dump from a full one.
    // The cut record starts at 10 + 9 = 19.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "key,value,stamp,utc\r\na,b,1,1970-01-01T00:00:01Z\r\n");
    EXPECT_NE(r.err.find("record 2 of 2 at offset 19"), std::string::npos) << r.err;
}

TEST_F(DumpTest, RejectsAnUnknownFormat) {
    ToolRun r = RunArgs({"dump", vault_, "--format", "xml"});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
}

}  // namespace
