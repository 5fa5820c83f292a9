// stats: counts, bytes, length percentiles, stamp range and the loaded map's
// capacity.

#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "TimeArgs.h"
#include "ToolTestSupport.h"
#include "VaultFile.h"
#include "VaultMap.h"

namespace {

using namespace tt;

class StatsTest : public ToolTest {};

TEST_F(StatsTest, DescribesTheLoadedVault) {
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> records;
    // Keys of 1..100 bytes, values of 0..99 bytes; two permanent entries;
    // stamps from -50 to 1000; one key twice (the loader keeps one entry).
    for (int i = 1; i <= 100; i++) {
        int32_t stamp = i == 7 || i == 8 ? 0 : i == 50 ? -50 : i * 10;
        records.push_back({std::string(static_cast<size_t>(i), 'k'),
                           {std::string(static_cast<size_t>(i - 1), 'v'), stamp}});
    }
    records.push_back({"k", {"again", 5}});
    WriteFile(vault_, file::Vault(records));
    ToolRun r = RunArgs({"stats", vault_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(" + std::to_string(ReadFile(vault_).size()) + " bytes, 101 records)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("entries       100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("permanent     2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key bytes     5050\n"), std::string::npos) << r.out;
    // Values 1..99 bytes, but the key "k" now holds "again" (5) instead of "".
    EXPECT_NE(r.out.find("value bytes   " + std::to_string(4950 + 5) + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("key length    min 1  p50 50  p90 90  p99 99  max 100\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("stamps        -50 (1969-12-31T23:59:10Z) .. 1000 "
                         "(1970-01-01T00:16:40Z)\n"),
              std::string::npos)
        << r.out;

    // The capacity the vault's own loader ends up with.
    VaultMap map;
    ASSERT_EQ(ReadVaultFile(vault_.c_str(), &map), Vault_Ok);
    EXPECT_NE(r.out.find("map capacity  " + std::to_string(map.table().capacity()) +
                         " slots when loaded, 100 used"),
              std::string::npos)
        << r.out;
}

TEST_F(StatsTest, AnEmptyOrAllPermanentVault) {
    WriteFile(vault_, file::Header(0));
    ToolRun empty = RunArgs({"stats", vault_});
    ASSERT_EQ(empty.status, 0);
    EXPECT_NE(empty.out.find("entries       0\n"), std::string::npos);
    EXPECT_NE(empty.out.find("key length    -\n"), std::string::npos);
    WriteFile(vault_, file::Vault({{"a", {"b", 0}}}));
    ToolRun perm = RunArgs({"stats", vault_});
    EXPECT_NE(perm.out.find("stamps        none but permanent\n"), std::string::npos) << perm.out;
}

// The ages as of a fixed now, each entry in the one band that holds it: a
// band takes its lower end, so an entry exactly 7 days old is "7 to 30
// days", and the names say so.
TEST_F(StatsTest, AHistogramOfAgesInBandsNamedAsTheyAre) {
    const int32_t now = 1800000000, day = 86400;
    FixToolNow(now);
    WriteFile(vault_, file::Vault({{"perm", {"", 0}},
                                   {"second", {"", now - 1}},
                                   {"one day", {"", now - day}},
                                   {"days", {"", now - 3 * day}},
                                   {"seven days", {"", now - 7 * day}},
                                   {"weeks", {"", now - 29 * day}},
                                   {"thirty days", {"", now - 30 * day}},
                                   {"months", {"", now - 364 * day}},
                                   {"a year", {"", now - 365 * day}},
                                   {"ancient", {"", 1}},
                                   {"future", {"", now + 1}}}));
    ToolRun r = RunArgs({"stats", vault_});
    FixToolNow(0);
    ASSERT_EQ(r.status, 0) << r.err;
    const char* const rows[] = {
        "  permanent                 1    9.1%\n", "  in the future             1    9.1%\n",
        "  under 1 day               1    9.1%\n", "  1 to 7 days               2   18.2%\n",
        "  7 to 30 days              2   18.2%\n", "  30 to 365 days            2   18.2%\n",
        "  365 days or more          2   18.2%\n",
    };
    size_t at = r.out.find("ages          as of 1800000000 ");
    ASSERT_NE(at, std::string::npos) << r.out;
    for (const char* row : rows) {
        size_t next = r.out.find(row, at);
        EXPECT_NE(next, std::string::npos) << row << r.out;
        at = next == std::string::npos ? at : next;
    }
    // No future row when nothing lies ahead.
    WriteFile(vault_, file::Vault({{"hour", {"", 1}}}));
    EXPECT_EQ(RunArgs({"stats", vault_}).out.find("in the future"), std::string::npos);
}

TEST_F(StatsTest, ADamagedFileIsAnError) {
    WriteFile(vault_, file::Header(1));
    ToolRun r = RunArgs({"stats", vault_});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
}

}  // namespace
