// prune by age and by date, and its dry run; the ages and dates it reads.

#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TextForm.h"
#include "TimeArgs.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Checks the parsing of ages and UTC dates on its own, then runs the prune command against a vault
// file written afresh for each fixture test. The fixture's records carry stamps relative to the
// clock as well as stamps around one fixed date, so both age bounds and date bounds have entries
// on either side. Expected results are worked out from those records and compared with the keys
// left, the printed output or a snapshot of the directory.
TEST(TimeArgs, AgesAndDates) {
    struct Age {
        const char* text;
        int64_t seconds;  // -1: refused
    } ages[] = {
        {"30d", 30 * 86400}, {"12h", 43200}, {"90m", 5400}, {"45s", 45},  {"2w", 14 * 86400},
        {"1y", 365 * 86400}, {"600", 600},   {"0d", 0},     {"", -1},     {"d", -1},
        {"3x", -1},          {"1dd", -1},    {"-1d", -1},   {"1.5d", -1}, {"101y", -1},
        {" 1d", -1},
    };
    for (const Age& a : ages) {
        int64_t s = -1;
        EXPECT_EQ(ParseAge(a.text, &s), a.seconds >= 0) << a.text;
        // For a refused age only the return value is checked, not what is left in s.
        if (a.seconds >= 0) {
            EXPECT_EQ(s, a.seconds) << a.text;
        }
    }
    struct Date {
        const char* text;
        // A separate flag, because -1 cannot mark a refusal here as it does for ages:
        // 1969-12-31T23:59:59 is valid and gives -1.
        bool valid;
        int64_t seconds;
    } dates[] = {
        {"1970-01-01", true, 0},
        {"2026-11-01", true, 1793491200},
        {"2026-11-01T12:30", true, 1793491200 + 45000},
        {"2026-11-01 12:30:15Z", true, 1793491200 + 45015},
        {"2024-02-29", true, 1709164800},
        {"1969-12-31T23:59:59", true, -1},
        {"2023-02-29", false, 0},
        {"2026-13-01", false, 0},
        {"2026-11-31", false, 0},
        {"2026-11-01T24:00", false, 0},
        {"2026-1-01", false, 0},
        {"26-11-01", false, 0},
        {"2026-11-01x", false, 0},
        {"", false, 0},
    };
    for (const Date& d : dates) {
        int64_t s = 0;
        EXPECT_EQ(ParseUtcDate(d.text, &s), d.valid) << d.text;
        if (d.valid) {
            EXPECT_EQ(s, d.seconds) << d.text;
        }
    }
}

class PruneTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // Must be set before the vault is written, since Records computes stamps from it. The tool
        // runs slightly later, but these stamps lie an hour or more from the age bounds used, so a
        // few seconds change nothing.
        now_ = static_cast<int32_t>(time(nullptr));
        WriteFile(vault_, file::Vault(Records()));
    }
    // Stamps around now and around 2026-11-01 (1793491200), one permanent.
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> Records() const {
        // A bound at 1793491200 falls between the last two: nov is one second below it, dec is 31
        // days above, at 1796169600.
        return {{"old", {"1", now_ - 40 * 86400}}, {"month", {"2", now_ - 20 * 86400}},
                {"hour", {"3", now_ - 3600}},      {"perm", {"4", 0}},
                {"nov", {"5", 1793491200 - 1}},    {"dec", {"6", 1793491200 + 86400 * 31}}};
    }
    std::vector<std::string> KeysLeft() {
        std::vector<std::string> keys;
        for (const auto& e : VaultEntries(vault_)) {
            keys.push_back(e.first);
        }
        return keys;
    }
    int32_t now_;
};

TEST_F(PruneTest, ByAgeByDateAndBySeconds) {
    // Worked out from the stamps and the clock rather than written down, so
    // that the test holds on any date.
    auto expectLeft = [&](const std::vector<std::string>& options,
                          const std::function<bool(int32_t)>& goes) {
        // Each call starts from the full set again, because the call before it has pruned the
        // file.
        WriteFile(vault_, file::Vault(Records()));
        std::vector<std::string> args = {"prune", vault_};
        args.insert(args.end(), options.begin(), options.end());
        ToolRun r = RunArgs(args);
        // Inside a lambda a failed ASSERT returns from the lambda only, so the remaining calls
        // below still run.
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected;
        size_t removed = 0;
        // Going through Entries puts the records in key order, the order in which KeysLeft returns
        // what it reads from the file.
        Entries all;
        for (const auto& r : Records()) {
            all[r.first] = r.second;
        }
        for (const auto& e : all) {
            // Stamp 0 marks a permanent entry, which stays even where goes would return true.
            if (e.second.second != 0 && goes(e.second.second)) {
                removed++;
            } else {
                expected.push_back(e.first);
            }
        }
        EXPECT_EQ(KeysLeft(), expected) << testing::PrintToString(options);
        EXPECT_EQ(r.out,
                  "pruned " + std::to_string(removed) + (removed == 1 ? " entry\n" : " entries\n"));
    };
    expectLeft({"--older-than", "30d"}, [&](int32_t s) { return s < now_ - 30 * 86400; });
    expectLeft({"--older-than", "2h"}, [&](int32_t s) { return s < now_ - 7200; });
    // A window open at both ends: month, at 20 days, lies between 30 and 7 days and goes, while
    // old is too old and hour too new.
    expectLeft({"--older-than", "1w", "--start", std::to_string(now_ - 30 * 86400)},
               [&](int32_t s) { return s > now_ - 30 * 86400 && s < now_ - 7 * 86400; });
    expectLeft({"--before", "2026-11-01"}, [&](int32_t s) { return s < 1793491200; });
    // Both bounds are the same second, and no stamp is both above and below it, so the run
    // succeeds with 0 entries pruned.
    expectLeft({"--before", "2026-11-01T00:00:00Z", "--start", "1793491200"},
               [&](int32_t) { return false; });
    expectLeft({"--end", "1793491200"}, [&](int32_t s) { return s < 1793491200; });
    // With no bounds at all, every stamped entry goes and only perm is left.
    expectLeft({}, [&](int32_t) { return true; });
}

TEST_F(PruneTest, ADryRunListsWhatWouldGoAndWritesNothing) {
    DirContents before = Contents();
    ToolRun r =
        RunArgs({"prune", vault_, "--before", "2026-11-01", "--dry-run", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contents(), before);
    std::string expected = "key,value,stamp,utc\r\n";
    for (const auto& e : VaultEntries(vault_)) {  // key order
        int32_t s = e.second.second;
        // The same choice a real prune makes for this bound: permanent entries are left out and
        // the bound itself is exclusive.
        if (s != 0 && s < 1793491200) {
            expected += e.first + "," + e.second.first + "," + std::to_string(s) + "," +
                        StampUtc(s) + "\r\n";
        }
    }
    EXPECT_EQ(r.out, expected);
    ToolRun text = RunArgs({"prune", vault_, "--older-than", "30d", "--dry-run"});
    EXPECT_NE(text.out.find("prune would remove"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\"old\""), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("dry run, nothing written"), std::string::npos) << text.out;
    EXPECT_EQ(Contents(), before);

    // It refuses what the prune refuses, and with --force sees the journal.
    WriteFile(journal_, rec::Insert("fresh-old", "x", 1000) + rec::Remove("old"));
    // Taken again because the journal just written is a legitimate change since the first
    // snapshot.
    before = Contents();
    EXPECT_EQ(RunArgs({"prune", vault_, "--older-than", "30d", "--dry-run"}).status, 6);
    ToolRun forced = RunArgs({"prune", vault_, "--older-than", "30d", "--dry-run", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("\"fresh-old\""), std::string::npos) << forced.out;
    // The opening quote matters: "fresh-old" also ends in old, but has a hyphen before it, so only
    // the removed entry's own name would match.
    EXPECT_EQ(forced.out.find("\"old\""), std::string::npos) << forced.out;
    EXPECT_EQ(Contents(), before);
}

TEST_F(PruneTest, BadBoundsAreUsageErrors) {
    DirContents before = Contents();
    // The options --end, --before and --older-than all set the upper bound, so two of them
    // together are refused, while either kind goes with --start.
    const std::vector<std::vector<std::string>> bad = {
        {"--older-than", "30days"},
        {"--before", "2026-02-30"},
        {"--before", "yesterday"},
        {"--before", "2040-01-01"},  // past the 32-bit stamps
        {"--before", "1970-01-01"},  // 0 would open the bound
        {"--end", "5", "--older-than", "1d"},
        {"--before", "2026-11-01", "--older-than", "1d"},
        {"--format", "json"},  // without --dry-run
    };
    for (const auto& options : bad) {
        std::vector<std::string> args = {"prune", vault_};
        args.insert(args.end(), options.begin(), options.end());
        ToolRun r = RunArgs(args);
        EXPECT_EQ(r.status, 64) << testing::PrintToString(options) << r.err;
        // Compared with the one snapshot after each run, so a write by any of the refused calls
        // would show.
        EXPECT_EQ(Contents(), before);
    }
}

}  // namespace
