// set, remove, prune: the vault's own rules, atomic saves, refusals that
// write nothing.

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

class EditTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile(
            vault_,
            file::Vault(
                {{"a", {"1", 10}}, {"b", {"2", 20}}, {"p", {"perm", 0}}, {"n", {"neg", -5}}}));
    }
};

TEST_F(EditTest, SetStoresTheValueWithTheGivenStamp) {
    ToolRun r = RunArgs({"set", vault_, "a", "new", "--stamp", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "set \"a\" stamp 0 (permanent)\n");
    Entries e = VaultEntries(vault_);
    EXPECT_EQ(e["a"], std::make_pair(std::string("new"), 0));
    EXPECT_EQ(e.size(), 4u);
    EXPECT_FALSE(Exists(journal_));
    EXPECT_FALSE(Exists(vault_ + ".tmp"));
}

TEST_F(EditTest, SetWithoutAStampStampsNow) {
    time_t before = time(nullptr);
    ASSERT_EQ(RunArgs({"set", vault_, "--", "-k", "-v"}).status, 0);
    time_t after = time(nullptr);
    Entries e = VaultEntries(vault_);
    ASSERT_EQ(e.count("-k"), 1u);
    EXPECT_EQ(e["-k"].first, "-v");
    EXPECT_GE(e["-k"].second, before);
    EXPECT_LE(e["-k"].second, after);
}

TEST_F(EditTest, SetCutsALongKeyAndValueAsTheVaultDoes) {
    std::string key(300, 'k'), value(70000, 'v');
    ToolRun r = RunArgs({"set", vault_, key, value, "--stamp", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the key is 300 bytes; the vault keeps its first 255"), std::string::npos);
    EXPECT_NE(r.err.find("the value is 70000 bytes; the vault keeps its first 65535"),
              std::string::npos);
    Entries e = VaultEntries(vault_);
    EXPECT_EQ(e[key.substr(0, 255)], std::make_pair(value.substr(0, 65535), 7));
}

TEST_F(EditTest, RemoveTakesOutTheKeyAndSaysWhenItWasAbsent) {
    ToolRun r = RunArgs({"remove", vault_, "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed \"b\"\n");
    EXPECT_EQ(VaultEntries(vault_).count("b"), 0u);
    ToolRun absent = RunArgs({"remove", vault_, "zz"});
    EXPECT_EQ(absent.status, 0);
    EXPECT_EQ(absent.out, "no entry \"zz\"; nothing removed\n");
    EXPECT_EQ(VaultEntries(vault_).size(), 3u);
}

TEST_F(EditTest, PruneFollowsTheVaultsRule) {
    struct Case {
        std::vector<std::string> bounds;
        std::vector<std::string> left;
    } cases[] = {
        {{}, {"p"}},                           // every stamped entry, negative too
        {{"--end", "15"}, {"b", "p"}},         // below 15
        {{"--start", "10"}, {"a", "n", "p"}},  // above 10, exclusive
        {{"--start", "-6", "--end", "11"}, {"b", "p"}},
        {{"--start", "100", "--end", "50"}, {"a", "b", "n", "p"}},
    };
    std::string original = ReadFile(vault_);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bounds));
        WriteFile(vault_, original);
        std::vector<std::string> args = {"prune", vault_};
        args.insert(args.end(), c.bounds.begin(), c.bounds.end());
        ToolRun r = RunArgs(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> left;
        for (const auto& e : VaultEntries(vault_)) {
            left.push_back(e.first);
        }
        EXPECT_EQ(left, c.left);
        size_t removed = 4 - c.left.size();
        EXPECT_EQ(r.out,
                  "pruned " + std::to_string(removed) + (removed == 1 ? " entry\n" : " entries\n"));
    }
}

TEST_F(EditTest, RefusesWhileTheJournalExistsUnlessForced) {
    WriteFile(journal_, rec::Insert("j", "from journal", 99));
    DirContents before = Contents();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set", vault_, "k", "v"},
                                                 {"remove", vault_, "a"},
                                                 {"prune", vault_}}) {
        ToolRun r = RunArgs(args);
        EXPECT_EQ(r.status, 6) << args[0];
        EXPECT_NE(r.err.find("--force"), std::string::npos);
        EXPECT_EQ(Contents(), before);
    }
    // --force: the journal is replayed first, as the next open would, and
    // then removed.
    ToolRun r = RunArgs({"set", vault_, "k", "v", "--stamp", "1", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    Entries e = VaultEntries(vault_);
    EXPECT_EQ(e["j"], std::make_pair(std::string("from journal"), 99));
    EXPECT_EQ(e["k"], std::make_pair(std::string("v"), 1));
    EXPECT_FALSE(Exists(journal_));
}

TEST_F(EditTest, RefusesAFileThatDoesNotLoadCleanlyAndWritesNothing) {
    const std::pair<std::string, int> cases[] = {
        {"garbage!!!", 2},
        {file::Header(0).substr(0, 4) + Bytes({0, 1}) + Le32(0), 3},
        {file::Header(2) + file::Record("a", "b", 1), 4},
        {"", 4},
    };
    for (const auto& c : cases) {
        WriteFile(vault_, c.first);
        DirContents before = Contents();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", vault_, "k", "v"},
              {"remove", vault_, "a"},
              {"prune", vault_, "--force"}}) {
            ToolRun r = RunArgs(args);
            EXPECT_EQ(r.status, c.second) << args[0] << ": " << r.err;
            EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r.err;
            // No copy of the bad bytes, no journal, no new vault file.
            EXPECT_EQ(Contents(), before);
        }
    }
}

TEST_F(EditTest, AMissingFileIsNotCreated) {
    std::string none = Path("none.vault");
    ToolRun r = RunArgs({"set", none, "k", "v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open: No such file or directory"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(none));
    EXPECT_FALSE(Exists(Path("none.journal")));
}

TEST_F(EditTest, AFailedSaveLeavesEverythingAsItWas) {
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    DirContents before = Contents();
    ToolRun r = RunArgs({"set", vault_, "k", "v"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("the save failed"), std::string::npos) << r.err;
    // In particular no journal holding the set is left for the next open.
    EXPECT_EQ(Contents(), before);

    // With --force the old journal is put back as it was.
    WriteFile(journal_, rec::Insert("j", "1", 1) + Bytes({3, 0}));
    before = Contents();
    EXPECT_EQ(RunArgs({"remove", vault_, "a", "--force"}).status, 7);
    EXPECT_EQ(Contents(), before);
}

TEST_F(EditTest, BadStampsAreUsageErrors) {
    DirContents before = Contents();
    for (const char* s : {"abc", "1.5", "2147483648", "-2147483649", "", " 5", "+5", "0x10"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(RunArgs({"set", vault_, "k", "v", "--stamp", s}).status, 64);
        EXPECT_EQ(RunArgs({"prune", vault_, "--end", s}).status, 64);
    }
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(RunArgs({"set", vault_, "k", "v", "--stamp", "-2147483648"}).status, 0);
    EXPECT_EQ(VaultEntries(vault_)["k"].second, INT32_MIN);
}

}  // namespace
