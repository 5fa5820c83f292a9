// The live state: a journal beside the vault file is noticed and counted,
// --live shows the file with the journal replayed (what the next open holds)
// and writes nothing, and an empty file is an empty vault.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cofrin.h"
#include "ToolTestSupport.h"
#include "VaultFile.h"

namespace {

using namespace tt;

class LiveStateTest : public ToolTest {
protected:
    // What dump --format json shows of the file that the vault's own open
    // (which replays the journal) and a save leave, run on copies of the
    // vault file and journal in another directory.
    std::string JsonAfterTheNextOpen(const DirContents& files) {
        std::string twin = Path("twin");
        std::filesystem::create_directory(twin);
        for (const char* name : {"scores.vault", "scores.journal"}) {
            auto f = files.find(name);
            if (f != files.end()) {
                WriteFile(twin + "/" + name, f->second);
            }
        }
        {
            // Saved whether or not the open changed anything, so that the
            // file is in the order and at the offsets a save writes.
            std::string path = twin + "/scores.vault";
            Cofrin vault(path.c_str());
            EXPECT_TRUE(vault.Open());
            EXPECT_TRUE(WriteVaultFile(path.c_str(), const_cast<VaultMap&>(vault.Entries())));
            vault.Close();
        }
        ToolRun dump = RunArgs({"dump", twin + "/scores.vault", "--format", "json"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        std::filesystem::remove_all(twin);
        return dump.out;
    }
};

TEST_F(LiveStateTest, AnEmptyFileIsAnEmptyVaultWithANote) {
    WriteFile(vault_, "");
    const std::vector<std::vector<std::string>> commands = {
        {"dump", vault_},  {"dump", vault_, "--format", "json"},
        {"check", vault_}, {"stats", vault_},
        {"count", vault_}, {"find", vault_},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        ToolRun r = RunArgs(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE((r.out + r.err).find("created but never saved"), std::string::npos)
            << r.out << r.err;
    }
    EXPECT_EQ(RunArgs({"dump", vault_, "--format", "json"}).out,
              "{\"version\": 512, \"entries\": []}\n");
    EXPECT_EQ(RunArgs({"count", vault_}).out, "0\n");
    EXPECT_NE(RunArgs({"stats", vault_}).out.find("entries       0\n"), std::string::npos);
    EXPECT_EQ(RunArgs({"get", vault_, "k"}).status, 1);
}

TEST_F(LiveStateTest, AJournalBesideTheFileIsNotedWithItsRecordsAndCommands) {
    WriteFile(vault_, file::Vault({{"a", {"1", 10}}}));
    ToolRun quiet = RunArgs({"dump", vault_, "--format", "json"});
    EXPECT_EQ(quiet.err, "");
    WriteFile(journal_, rec::Insert("b", "2", 20) + rec::Remove("a") + rec::Insert("c", "3", 30));
    struct Case {
        std::vector<std::string> args;
        bool onOut;  // the note goes with the report (check, stats) or to standard error
        const char* live;
    } cases[] = {
        {{"dump", vault_, "--format", "json"}, false, "dump --live"},
        {{"check", vault_}, true, "dump --live"},
        {{"stats", vault_}, true, "stats --live"},
        {{"get", vault_, "a"}, false, "get --live"},
        {{"find", vault_}, false, "find --live"},
        {{"count", vault_}, false, "count --live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ToolRun r = RunArgs(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string& where = c.onOut ? r.out : r.err;
        EXPECT_NE(where.find(journal_ + " beside it holds 3 records not in this file"),
                  std::string::npos)
            << where;
        EXPECT_NE(where.find(std::string("`cofrin-vault ") + c.live + " " + vault_ + "`"),
                  std::string::npos)
            << where;
        EXPECT_NE(where.find("`cofrin-vault recover " + vault_ + "`"), std::string::npos) << where;
    }
    // The file's own entries are what dump shows without --live.
    EXPECT_EQ(RunArgs({"dump", vault_, "--format", "json"}).out, quiet.out);
    // A never-saved file with a journal: the note says how to see them.
    WriteFile(vault_, "");
    ToolRun empty = RunArgs({"dump", vault_});
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.err.find("holds 3 records"), std::string::npos) << empty.err;
    EXPECT_NE(empty.err.find("never saved"), std::string::npos) << empty.err;
}

// Each case: the vault file and journal a crash may leave; --live must show
// exactly what the vault's next open holds, byte for byte in dump's JSON
// (order and offsets as the next save writes them), and change nothing.
TEST_F(LiveStateTest, LiveIsWhatTheNextOpenHoldsAndWritesNothing) {
    std::string saved = file::Vault({{"a", {"1", 10}}, {"b", {"2", 20}}, {"p", {"perm", 0}}});
    struct Case {
        const char* name;
        std::string vault;  // "-" for no file
        std::string journal;
    } cases[] = {
        {"inserts, a remove and a prune", saved,
         rec::Insert("a", "new", 11) + rec::Remove("b") + rec::Prune(0, 15) +
             rec::Insert("c", "3", 30)},
        {"a torn last record", saved,
         rec::Insert("c", "3", 30) + rec::Insert("torn", "x", 1).substr(0, 6)},
        {"a clear, then an unknown code", saved,
         rec::Clear() + rec::Insert("k", "v", 5) + Bytes({9}) + rec::Insert("never", "x", 6)},
        {"no vault file", "-", rec::Insert("only", "journal", 7)},
        {"a never-saved file", "", rec::Insert("x", "y", 8) + rec::Insert("x", "z", 9)},
        {"a file cut short",
         file::Header(3) + file::Record("a", "1", 10) + file::Record("b", "2", 20).substr(0, 9),
         rec::Insert("c", "3", 30)},
        {"an empty journal", saved, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(vault_);
        if (std::string(c.vault) != "-") {
            WriteFile(vault_, c.vault);
        }
        WriteFile(journal_, c.journal);
        DirContents before = Contents();
        ToolRun live = RunArgs({"dump", vault_, "--live", "--format", "json"});
        ASSERT_EQ(live.status, 0) << live.err;
        EXPECT_NE(live.err.find("replayed in memory"), std::string::npos) << live.err;
        EXPECT_EQ(Contents(), before);
        EXPECT_EQ(live.out, JsonAfterTheNextOpen(before));
    }
}

TEST_F(LiveStateTest, LookupsAndStatsSeeTheJournalWithLive) {
    WriteFile(vault_, file::Vault({{"a", {"1", 10}}, {"b", {"2", 20}}}));
    WriteFile(journal_, rec::Insert("a", "9", 11) + rec::Remove("b") + rec::Insert("c", "3", 30));
    DirContents before = Contents();
    ToolRun get = RunArgs({"get", vault_, "a", "--live"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "key    \"a\"\nvalue  \"9\"\nstamp  11 (1970-01-01T00:00:11Z)\n");
    EXPECT_EQ(RunArgs({"get", vault_, "b", "--live"}).status, 1);
    EXPECT_EQ(RunArgs({"get", vault_, "b"}).status, 0);
    EXPECT_EQ(RunArgs({"count", vault_, "--live"}).out, "2\n");
    EXPECT_EQ(RunArgs({"count", vault_}).out, "2\n");
    ToolRun find = RunArgs({"find", vault_, "--live", "--format", "csv"});
    EXPECT_EQ(
        find.out,
        "key,value,stamp,utc\r\na,9,11,1970-01-01T00:00:11Z\r\nc,3,30,1970-01-01T00:00:30Z\r\n");
    ToolRun stats = RunArgs({"stats", vault_, "--live"});
    EXPECT_NE(stats.out.find("live          the file with " + journal_ +
                             " replayed: 3 journal records\n"),
              std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find("stamps        11 (1970-01-01T00:00:11Z) .. 30"), std::string::npos)
        << stats.out;
    EXPECT_EQ(Contents(), before);
}

TEST_F(LiveStateTest, LiveNeedsAFileOrAJournal) {
    ToolRun r = RunArgs({"dump", vault_, "--live"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(vault_));
    EXPECT_EQ(RunArgs({"dump", vault_, "--live", "--partial"}).status, 64);
}

}  // namespace
