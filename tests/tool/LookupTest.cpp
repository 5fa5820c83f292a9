// get, find, top, count: the entries they pick and the forms they print,
// also on a vault of 1e5 entries (import, find and top at that size).

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "VaultFile.h"
#include "VaultMap.h"

namespace {

using namespace tt;

// Runs the tool's lookup commands on a small vault and compares exit status, output and errors
// with fixed expectations. SetUp writes that vault anew for each test, and Keys turns a text
// listing back into a list of keys, so that selection and order are checked in one comparison.
// Tables of cases drive find and top. The last test replaces the small vault with a generated one
// whose values and stamps follow from the loop index, so that the expected rows can be computed.
class LookupTest : public ToolTest {
protected:
    // Six records make five entries, as STEAM_0:1:42 stands twice. The values differ in kind:
    // integers, a negative decimal, an exponent form and one that is not a number. Stamp 0 makes
    // motd permanent, which the ranking by stamp must leave out. Changing an entry here shifts the
    // expected results of several tests.
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile(vault_, file::Vault({{"STEAM_0:1:42", {"17", 1700000000}},
                                       {"STEAM_0:0:7", {"250", 1700000100}},
                                       {"STEAM_0:1:9", {"-3.5", 1600000000}},
                                       {"motd", {"hello, world", 0}},
                                       {"bot_1", {"1e3", 1700000200}},
                                       {"STEAM_0:1:42", {"18", 1700000300}}}));  // the later wins
    }

    // The keys of a text listing, in its order.
    static std::vector<std::string> Keys(const std::string& text) {
        std::vector<std::string> keys;
        size_t at = 0;
        // Each pass takes the first quoted string after two spaces, then jumps to the line's end,
        // so that a quoted value later on the same line is not taken for a key. When no newline
        // follows, at becomes npos and the next find ends the loop. An escaped quote would cut a
        // key short; the keys listed here hold none.
        while ((at = text.find("  \"", at)) != std::string::npos) {
            size_t start = text.rfind('"', at + 2) + 1, end = text.find('"', start);
            keys.push_back(text.substr(start, end - start));
            at = text.find('\n', end);
        }
        return keys;
    }
};

TEST_F(LookupTest, GetShowsTheValueAndStampTheVaultLoads) {
    ToolRun r = RunArgs({"get", vault_, "STEAM_0:1:42"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "key    \"STEAM_0:1:42\"\nvalue  \"18\"\nstamp  1700000300 (2023-11-14T22:18:20Z)\n");
    ToolRun json = RunArgs({"get", vault_, "motd", "--format", "json"});
    EXPECT_EQ(
        json.out,
        "{\"version\": 512, \"entries\": [\n"
        "  {\"key\": \"motd\", \"value\": \"hello, world\", \"stamp\": 0, \"utc\": \"permanent\"}\n"
        "]}\n");
    ToolRun csv = RunArgs({"get", vault_, "motd", "--format=csv"});
    EXPECT_EQ(csv.out, "key,value,stamp,utc\r\nmotd,\"hello, world\",0,permanent\r\n");
    ToolRun absent = RunArgs({"get", vault_, "STEAM_0:1:43"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_NE(absent.err.find("no entry \"STEAM_0:1:43\""), std::string::npos) << absent.err;
    // A key is looked up by its first 255 bytes, as the vault stores it.
    std::string longKey(300, 'k');
    ASSERT_EQ(RunArgs({"set", vault_, longKey, "v", "--stamp", "5"}).status, 0);
    EXPECT_EQ(RunArgs({"get", vault_, longKey}).status, 0);
    EXPECT_EQ(RunArgs({"get", Path("none.vault"), "k"}).status, 1);
}

// Key order is byte order: STEAM_0:1:42 precedes STEAM_0:1:9 because '4' is less than '9', and
// capitals precede bot_1. Conditions narrow each other: prefix STEAM with value glob [0-9]* drops
// STEAM_0:1:9, as its value -3.5 begins with a minus sign.
TEST_F(LookupTest, FindTakesTheEntriesEveryConditionHoldsForInKeyOrder) {
    struct Case {
        std::vector<std::string> conditions;
        std::vector<std::string> keys;
    } cases[] = {
        {{}, {"STEAM_0:0:7", "STEAM_0:1:42", "STEAM_0:1:9", "bot_1", "motd"}},
        {{"--prefix", "STEAM_0:1:"}, {"STEAM_0:1:42", "STEAM_0:1:9"}},
        {{"--contains", "_"}, {"STEAM_0:0:7", "STEAM_0:1:42", "STEAM_0:1:9", "bot_1"}},
        {{"--glob", "STEAM_?:[01]:*7"}, {"STEAM_0:0:7"}},
        {{"--glob", "*"}, {"STEAM_0:0:7", "STEAM_0:1:42", "STEAM_0:1:9", "bot_1", "motd"}},
        {{"--prefix", "STEAM", "--value-glob", "[0-9]*"}, {"STEAM_0:0:7", "STEAM_0:1:42"}},
        {{"--value-contains", ", "}, {"motd"}},
        {{"--value-prefix", "1"}, {"STEAM_0:1:42", "bot_1"}},
        {{"--prefix", "none"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"find", vault_};
        args.insert(args.end(), c.conditions.begin(), c.conditions.end());
        SCOPED_TRACE(testing::PrintToString(c.conditions));
        ToolRun r = RunArgs(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Keys(r.out), c.keys) << r.out;
        EXPECT_NE(r.out.find(std::to_string(c.keys.size()) +
                             (c.keys.size() == 1 ? " entry found" : " entries found")),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(LookupTest, FindsJsonImportsAsASelection) {
    ToolRun r = RunArgs({"find", vault_, "--prefix", "STEAM_0:1:", "--format", "json"});
    ASSERT_EQ(r.status, 0);
    WriteFile(Path("sel.json"), r.out);
    ASSERT_EQ(RunArgs({"import", Path("sel.vault"), Path("sel.json")}).status, 0);
    EXPECT_EQ(VaultEntries(Path("sel.vault")), (Entries{{"STEAM_0:1:42", {"18", 1700000300}},
                                                        {"STEAM_0:1:9", {"-3.5", 1600000000}}}));
}

// By value, 1e3 counts as 1000, which ranks bot_1 above 250, 18 and -3.5, while motd is no number
// and is left out. By stamp, motd is left out as permanent, not ranked as 0. A limit above the
// number of ranked entries gives all of them, so 9 yields 4, and 0 is a valid limit with an empty
// result.
TEST_F(LookupTest, TopRanksByNumericValueOrByStamp) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> keys;
        const char* title;  // a part of it
    } cases[] = {
        {{"3"},
         {"bot_1", "STEAM_0:0:7", "STEAM_0:1:42"},
         "1 entry whose value is not a number, left out"},
        {{"2", "--ascending"},
         {"STEAM_0:1:9", "STEAM_0:1:42"},
         "the 2 entries with the lowest numeric value"},
        {{"9"}, {"bot_1", "STEAM_0:0:7", "STEAM_0:1:42", "STEAM_0:1:9"}, "the 4 entries"},
        {{"2", "--by", "stamp"}, {"STEAM_0:1:42", "bot_1"}, "1 entry permanent, left out"},
        {{"1", "--by", "stamp", "--ascending"}, {"STEAM_0:1:9"}, "lowest stamp (oldest first)"},
        {{"5", "--prefix", "STEAM_0:1"}, {"STEAM_0:1:42", "STEAM_0:1:9"}, "the 2 entries"},
        {{"0"}, {}, "the 0 entries"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"top", vault_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        ToolRun r = RunArgs(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Keys(r.out), c.keys) << r.out;
        EXPECT_NE(r.out.find(c.title), std::string::npos) << r.out;
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"top", vault_, "x"},
                                                {"top", vault_, "-1"},
                                                {"top", vault_, "3", "--by", "key"}}) {
        EXPECT_EQ(RunArgs(bad).status, 64) << bad[2];
    }
}

TEST_F(LookupTest, CountCountsWhatMatches) {
    EXPECT_EQ(RunArgs({"count", vault_}).out, "5\n");
    EXPECT_EQ(RunArgs({"count", vault_, "--prefix", "STEAM_"}).out, "3\n");
    // Four keys end in a digit, but only the values 250 and -3.5 end in 0 or 5; 18 and 1e3 do not.
    EXPECT_EQ(RunArgs({"count", vault_, "--glob", "*[0-9]", "--value-glob", "*[05]"}).out, "2\n");
}

// A vault of 1e5 entries, written by the module's own writer: a dump of it
// imports back to the same entries, and find and top pick the right ones.
TEST_F(LookupTest, AVaultOf1e5Entries) {
    const int n = 100000;
    {
        VaultMap map;
        char key[32], value[16];
        // Odd indexes go under STEAM_0:1 and even ones under STEAM_0:0. The largest product below,
        // 99999 * 7919 = 791892081, fits an int; a larger n or factor must keep it below
        // 2147483648.
        for (int i = 0; i < n; i++) {
            snprintf(key, sizeof(key), "STEAM_0:%d:%d", i % 2, i);
            snprintf(value, sizeof(value), "%d", (i * 7919) % n);
            // Every tenth entry is permanent, 10000 in all, which the last check counts. The other
            // stamps grow with the index, so index 99999 is the newest.
            StoreEntry(&map, CharsAndLength(key, strlen(key)), value, strlen(value),
                       i % 10 == 0 ? 0 : 1600000000 + i);
        }
        ASSERT_TRUE(WriteVaultFile(vault_.c_str(), map, Save_NoSync));
    }
    ToolRun dump = RunArgs({"dump", vault_, "--format", "json"});
    ASSERT_EQ(dump.status, 0);
    WriteFile(Path("all.json"), dump.out);
    ToolRun import = RunArgs({"import", Path("copy.vault"), Path("all.json")});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.out, "imported 100000 entries into " + Path("copy.vault") + "\n");
    EXPECT_EQ(VaultEntries(Path("copy.vault")), VaultEntries(vault_));

    // STEAM_0:1:9999 and the odd ones of 99990..99999.
    ToolRun find = RunArgs({"find", vault_, "--prefix", "STEAM_0:1:9999", "--format", "csv"});
    ASSERT_EQ(find.status, 0);
    // One newline for the CSV header, one for 9999 and five for 99991, 99993, 99995, 99997 and
    // 99999.
    EXPECT_EQ(std::count(find.out.begin(), find.out.end(), '\n'), 1 + 1 + 5) << find.out;
    EXPECT_EQ(RunArgs({"count", vault_, "--glob", "STEAM_0:0:*"}).out, "50000\n");

    // 7919 is prime to 1e5, so the values are 0..99999 once each.
    ToolRun top = RunArgs({"top", vault_, "3", "--format", "csv"});
    ASSERT_EQ(top.status, 0);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = top.out.find("\r\n", at)) != std::string::npos; at = nl + 2) {
        lines.push_back(top.out.substr(at, nl - at));
    }
    ASSERT_EQ(lines.size(), 4u) << top.out;
    for (int rank = 0; rank < 3; rank++) {
        int value = n - 1 - rank;
        int i = 0;
        // Inverts the value formula by trial. For rank 0 the value is 99999 and the search stops
        // at i = 82321, since 82321 * 7919 = 651899999, so the row begins STEAM_0:1:82321,99999.
        // The loop has no bound of its own: it ends because each value from 0 to 99999 occurs,
        // which a factor sharing a divisor with n would break.
        while ((i * 7919) % n != value) {
            i++;
        }
        char row[64];
        snprintf(row, sizeof(row), "STEAM_0:%d:%d,%d,", i % 2, i, value);
        // lines[0] is the header, hence rank + 1. The stamp is not compared, and the comma that
        // ends row keeps a longer number from passing.
        EXPECT_EQ(lines[rank + 1].compare(0, strlen(row), row), 0) << lines[rank + 1];
    }
    ToolRun newest = RunArgs({"top", vault_, "1", "--by", "stamp"});
    EXPECT_NE(newest.out.find("\"STEAM_0:1:99999\""), std::string::npos) << newest.out;
    EXPECT_NE(newest.out.find("10000 entries permanent, left out"), std::string::npos)
        << newest.out;
}

}  // namespace
