// set, remove, edit, prune: the vault's own rules, atomic saves, refusals
// that write nothing.

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Runs the commands that change a vault and checks what is stored, what is reported, and that a
// refused or failed change leaves the directory as it was. SetUp writes four entries and a key
// list, and VaultEntries reads the result back from disk. Refusal tests take a Contents snapshot
// after preparing their files and compare it after the run, which also catches stray journals and
// temporary files. The journal matters throughout: one that already exists blocks a change unless
// --force is given, and a successful save leaves none behind.
class EditTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // The stamps 10, 20, 0 and -5 give prune entries on both sides of its bounds, one
        // permanent entry and one negative. Some tests rely on there being exactly four entries.
        WriteFile(
            vault_,
            file::Vault(
                {{"a", {"1", 10}}, {"b", {"2", 20}}, {"p", {"perm", 0}}, {"n", {"neg", -5}}}));
        keys_ = Path("keys.txt");
        WriteFile(keys_, "a\nmissing\n");
    }

    std::string keys_;  // a list of keys to remove: a, and one no entry has
};

TEST_F(EditTest, SetStoresTheValueWithTheGivenStamp) {
    ToolRun r = RunArgs({"set", vault_, "a", "new", "--stamp", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "set \"a\" stamp 0 (permanent)\n");
    Entries e = VaultEntries(vault_);
    EXPECT_EQ(e["a"], std::make_pair(std::string("new"), 0));
    // Still four: setting an existing key replaces its entry and adds none.
    EXPECT_EQ(e.size(), 4u);
    EXPECT_FALSE(Exists(journal_));
    EXPECT_FALSE(Exists(vault_ + ".tmp"));
}

TEST_F(EditTest, SetWithoutAStampStampsNow) {
    // The tool reads the clock somewhere between these two calls, so the stamp is checked against
    // a range; an exact comparison could fail when the second changes.
    time_t before = time(nullptr);
    // The "--" ends the options, so "-k" and "-v" are taken as a key and its value.
    ASSERT_EQ(RunArgs({"set", vault_, "--", "-k", "-v"}).status, 0);
    time_t after = time(nullptr);
    Entries e = VaultEntries(vault_);
    ASSERT_EQ(e.count("-k"), 1u);
    EXPECT_EQ(e["-k"].first, "-v");
    EXPECT_GE(e["-k"].second, before);
    EXPECT_LE(e["-k"].second, after);
}

TEST_F(EditTest, SetCutsALongKeyAndValueAsTheVaultDoes) {
    // Both are over the limits of 255 and 65535 bytes, the largest numbers one and two bytes can
    // hold. The set succeeds with a warning for each and stores the cut forms, so the entry is
    // found under the first 255 bytes of the key.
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
    // Removing an absent key is reported but is no failure, so the command can be repeated without
    // an error.
    EXPECT_EQ(absent.status, 0);
    EXPECT_EQ(absent.out, "no entry \"zz\"; nothing removed\n");
    EXPECT_EQ(VaultEntries(vault_).size(), 3u);
}

TEST_F(EditTest, SetAndRemoveTakeSeveralKeys) {
    ToolRun set = RunArgs({"set", vault_, "x", "1", "y", "2", "x", "3", "--stamp", "7"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out,
              "set \"x\" stamp 7 (1970-01-01T00:00:07Z)\nset \"y\" stamp 7 "
              "(1970-01-01T00:00:07Z)\nset \"x\" stamp 7 (1970-01-01T00:00:07Z)\n");
    // Pairs are applied from left to right, so x is first "1" and then "3". The output still has a
    // line for each pair.
    EXPECT_EQ(VaultEntries(vault_)["x"], std::make_pair(std::string("3"), 7)) << "the last wins";
    DirContents before = Contents();
    // The whole command is refused, including the complete pair x and "1" before the lone key.
    EXPECT_EQ(RunArgs({"set", vault_, "x", "1", "y"}).status, 64) << "a key without its value";
    EXPECT_EQ(Contents(), before);

    ToolRun remove = RunArgs({"remove", vault_, "x", "none", "y"});
    ASSERT_EQ(remove.status, 0) << remove.err;
    EXPECT_EQ(remove.out, "removed \"x\"\nno entry \"none\"; nothing removed\nremoved \"y\"\n");
    EXPECT_EQ(VaultEntries(vault_).size(), 4u);
}

// Every form of key list, and a dump's entries to set, in one edit: the
// removes first, then the sets.
TEST_F(EditTest, EditAppliesAKeyListAndADumpInOneSave) {
    // Key b is also in each list of removals. It must end up as "set" with stamp 3, which holds
    // only if the removes come before the sets; the other order would lose it. The hex key 6bff is
    // "k" followed by 0xff.
    const std::string sets =
        "{\"version\": 512, \"entries\": [{\"key\": \"b\", \"value\": \"set\", \"stamp\": 3},"
        " {\"key\": {\"hex\": \"6bff\"}, \"value\": \"bytes\", \"stamp\": 0}]}";
    WriteFile(Path("sets.json"), sets);
    struct Case {
        const char* what;
        std::string list;
    };
    // Each list names a, b and missing, which gives the 3 keys listed and 2 entries removed in the
    // report. The blank line is not counted, the last line needs no newline, a CR before the LF is
    // not part of the key, and a space before the bracket does not stop the list from being read
    // as JSON.
    const std::vector<Case> cases = {
        {"lines", "a\nb\n\nmissing"},
        {"lines ending in CR LF", "a\r\nb\r\nmissing\r\n"},
        {"a JSON array", " [\"a\", {\"hex\": \"62\"}, \"missing\"]"},
        {"a dump's keys",
         "{\"entries\": [{\"key\": \"a\", \"value\": \"\", \"stamp\": 1}, {\"key\": \"b\", "
         "\"value\": \"\", \"stamp\": 1}, {\"key\": \"missing\", \"value\": \"\", \"stamp\": 1}]}"},
    };
    const std::string original = ReadFile(vault_);
    for (const Case& c : cases) {
        // The previous case has edited the vault, so each one starts again from the saved bytes.
        WriteFile(vault_, original);
        WriteFile(keys_, c.list);
        ToolRun r =
            RunArgs({"edit", vault_, "--remove-from", keys_, "--set-from", Path("sets.json")});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "edited " + vault_ +
                             " in one rewrite: removed 2 entries (of 3 keys listed), then set 2 "
                             "entries\n")
            << c.what;
        // The inner parentheses are needed: the preprocessor does not group by braces and would
        // split the macro's arguments at the commas.
        EXPECT_EQ(VaultEntries(vault_), (Entries{{"b", {"set", 3}},
                                                 {"k\xff", {"bytes", 0}},
                                                 {"p", {"perm", 0}},
                                                 {"n", {"neg", -5}}}))
            << c.what;
        EXPECT_FALSE(Exists(journal_));
    }
}

TEST_F(EditTest, EditRefusesBadInputAndChangesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string list;
        int status;
    };
    // Unlike set, which cuts a long key, edit refuses a listed key of 256 bytes, one over the
    // limit. In hex, 6100 is "a" followed by a NUL. The missing list is a failed open, so it gives
    // 1 and not the 8 for bad contents. Standard input cannot supply two lists, which makes the
    // last case a usage error.
    const std::vector<Case> cases = {
        {"no change named", {"edit", vault_}, "", 64},
        {"a key list that is not JSON", {"edit", vault_, "--remove-from", keys_}, "[\"a\", ", 8},
        {"a key with a NUL byte",
         {"edit", vault_, "--remove-from", keys_},
         "[{\"hex\": \"6100\"}]",
         8},
        {"a key too long", {"edit", vault_, "--remove-from", keys_}, std::string(256, 'k'), 8},
        {"a number for a key", {"edit", vault_, "--remove-from", keys_}, "[1]", 8},
        {"sets that are not a dump", {"edit", vault_, "--set-from", keys_}, "[\"a\"]", 8},
        {"a missing list", {"edit", vault_, "--remove-from", Path("none")}, "a", 1},
        {"both from standard input",
         {"edit", vault_, "--remove-from", "-", "--set-from", "-"},
         "a",
         64},
    };
    for (const Case& c : cases) {
        WriteFile(keys_, c.list);
        // Taken after the list is written, so that the list itself does not count as a change.
        DirContents before = Contents();
        ToolRun r = RunArgs(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(Contents(), before) << c.what;
    }
}

TEST_F(EditTest, PruneFollowsTheVaultsRule) {
    // Entries above --start and below --end go, and the permanent p stays even when 0 lies within
    // the bounds, as with -6 to 11. There n at -5 and a at 10 are removed and b at 20 is left. A
    // start above the end matches nothing. The names in left are in the order in which
    // VaultEntries yields them.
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
        // Counts down from the four entries of SetUp. With --start 10 only b goes, giving "1
        // entry"; none removed gives "0 entries".
        size_t removed = 4 - c.left.size();
        EXPECT_EQ(r.out,
                  "pruned " + std::to_string(removed) + (removed == 1 ? " entry\n" : " entries\n"));
    }
}

TEST_F(EditTest, RefusesWhileTheJournalExistsUnlessForced) {
    // The journal holds an insert that the vault file lacks, so a change that ignored it could
    // lose data or be overwritten by a later replay.
    WriteFile(journal_, rec::Insert("j", "from journal", 99));
    DirContents before = Contents();
    // The first list spells out its type because the loop's element type is deduced from it; the
    // plain braced lists then convert to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set", vault_, "k", "v"},
                                                 {"remove", vault_, "a"},
                                                 {"edit", vault_, "--remove-from", keys_},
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
    // Entry j was in the journal alone, so finding it in the vault shows that the replay took
    // place before the save.
    EXPECT_EQ(e["j"], std::make_pair(std::string("from journal"), 99));
    EXPECT_EQ(e["k"], std::make_pair(std::string("v"), 1));
    EXPECT_FALSE(Exists(journal_));
}

TEST_F(EditTest, RefusesAFileThatDoesNotLoadCleanlyAndWritesNothing) {
    // "garbage!!!" is 10 bytes, a full header's length, so it fails on its magic and not as a
    // truncated file. The third file promises two records and holds one, and the empty file ends
    // inside the header.
    const std::pair<std::string, int> cases[] = {
        {"garbage!!!", 2},
        {file::Header(0).substr(0, 4) + Bytes({0, 1}) + Le32(0), 3},
        {file::Header(2) + file::Record("a", "b", 1), 4},
        {"", 4},
    };
    for (const auto& c : cases) {
        WriteFile(vault_, c.first);
        DirContents before = Contents();
        // Two of the commands carry --force: it overrides the journal check but not a load error,
        // so the statuses are the same with and without it.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", vault_, "k", "v"},
              {"remove", vault_, "a"},
              {"edit", vault_, "--remove-from", keys_, "--force"},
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
    // A mistyped path must give an error and not a new vault, and the journal that would belong to
    // it must not appear either.
    EXPECT_FALSE(Exists(none));
    EXPECT_FALSE(Exists(Path("none.journal")));
}

TEST_F(EditTest, AFailedSaveLeavesEverythingAsItWas) {
    // A directory where the temporary file belongs makes the save fail, since it cannot be opened
    // for writing. The snapshot comes after it, so the directory is part of the expected contents.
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
    // The two long numbers are one beyond each end of the 32-bit range. A leading space, a plus
    // sign and a hex prefix are forms that strtol can accept, so the stamp parser has to be
    // stricter than that.
    for (const char* s : {"abc", "1.5", "2147483648", "-2147483649", "", " 5", "+5", "0x10"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(RunArgs({"set", vault_, "k", "v", "--stamp", s}).status, 64);
        EXPECT_EQ(RunArgs({"prune", vault_, "--end", s}).status, 64);
    }
    EXPECT_EQ(Contents(), before);
    // The lowest 32-bit value is itself valid, and its leading minus must not make it look like
    // another option.
    EXPECT_EQ(RunArgs({"set", vault_, "k", "v", "--stamp", "-2147483648"}).status, 0);
    EXPECT_EQ(VaultEntries(vault_)["k"].second, INT32_MIN);
}

}  // namespace
