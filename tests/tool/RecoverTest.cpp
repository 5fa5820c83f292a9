// recover: the journal replayed into the vault file as the next open would,
// the journal removed; a failed save changes nothing.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "Cofrin.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Runs the recover command on vault and journal files built byte by byte, then reads back the
// vault, the directory and the messages. The successful cases cover complete, torn and unknown
// records, as well as a vault file that is absent or unreadable, and expect the journal to be gone
// from its place. The others expect a specific exit status and a directory identical to the
// snapshot taken just before the run.
class RecoverTest : public ToolTest {};

TEST_F(RecoverTest, ReplaysTheJournalIntoTheVaultFile) {
    WriteFile(vault_, file::Vault({{"a", {"1", 10}}, {"b", {"2", 20}}, {"p", {"perm", 0}}}));
    // Replayed in order: a becomes stamp 11, b is removed, the prune up to 15 takes a but not the
    // permanent p, and c is added. That makes 4 records applied and 2 entries left; the fifth
    // record has only its first 6 bytes and is not counted.
    WriteFile(journal_, rec::Insert("a", "new", 11) + rec::Remove("b") + rec::Prune(0, 15) +
                            rec::Insert("c", "3", 30) + rec::Insert("torn", "x", 1).substr(0, 6));
    ToolRun r = RunArgs({"recover", vault_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"c", {"3", 30}}, {"p", {"perm", 0}}}));
    EXPECT_FALSE(Exists(journal_));
    EXPECT_NE(r.out.find("applied 4 journal records"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("insert record cut short"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 entries; journal removed"), std::string::npos) << r.out;
}

TEST_F(RecoverTest, GivesWhatTheVaultsOwnOpenGives) {
    std::string vaultBytes = file::Vault({{"a", {"1", 10}}, {"x", {"y", 3}}});
    // The zero byte is an unknown record code, so the replay ends there and the complete insert of
    // "after" must not show up in either vault.
    std::string journalBytes = rec::Clear() + rec::Insert("k", "v", 5) + Bytes({0}) +
                               rec::Insert("after", "unknown code", 6);
    WriteFile(vault_, vaultBytes);
    WriteFile(journal_, journalBytes);
    ASSERT_EQ(RunArgs({"recover", vault_}).status, 0);

    std::string twin = Path("twin.vault");
    WriteFile(twin, vaultBytes);
    WriteFile(Path("twin.journal"), journalBytes);
    {
        // The same bytes go through the library itself. The vault is closed before its file is
        // read back for the comparison.
        Cofrin vault(twin.c_str());
        vault.Open();
        vault.Close();
    }
    EXPECT_EQ(VaultEntries(vault_), VaultEntries(twin));
    // Pins the actual contents too, since the two could agree and both be wrong.
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"k", {"v", 5}}}));
}

// The replay stops at an unknown code with records after it: the open keeps
// the whole journal aside before removing it, the note names the copy, and
// the journal command reads the copy as it read the journal.
TEST_F(RecoverTest, AJournalThatStopsBeforeItsEndIsKeptAsideWhole) {
    WriteFile(vault_, file::Vault({{"a", {"1", 10}}}));
    // Each insert takes 10 bytes here, so the unknown code sits at offset 10 and the whole journal
    // is 21 bytes, the numbers the note must give.
    const std::string journal = rec::Insert("k", "v", 5) + Bytes({0x05}) + rec::Insert("b", "2", 6);
    WriteFile(journal_, journal);
    // Has to run before recover, which removes the journal that check reports on.
    ToolRun check = RunArgs({"check", vault_});
    EXPECT_NE(
        check.out.find("the next open keeps a copy of it as " + journal_ + ".bad-<unix time>"),
        std::string::npos)
        << check.out;

    ToolRun r = RunArgs({"recover", vault_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"1", 10}}, {"k", {"v", 5}}}));
    EXPECT_FALSE(Exists(journal_));
    std::vector<std::string> copies = Named("scores.journal.bad-");
    ASSERT_EQ(copies.size(), 1u) << r.err;
    const std::string copy = Path(copies[0]);
    // The copy holds all 21 bytes, including the first insert already applied to the vault and the
    // last one never reached.
    EXPECT_EQ(ReadFile(copy), journal);
    EXPECT_NE(r.err.find("note: journal " + journal_ +
                         ": replay stopped at offset 10 of 21 bytes, at an unknown record code "
                         "0x05; the records before it are in use, and the whole journal was "
                         "copied to " +
                         copy),
              std::string::npos)
        << r.err;

    ToolRun scan = RunArgs({"journal", copy});
    EXPECT_EQ(scan.status, 5) << scan.err;
    EXPECT_NE(scan.out.find("stop at offset 10: unknown operation code 0x05"), std::string::npos)
        << scan.out;
}

TEST_F(RecoverTest, AMissingVaultFileIsAnEmptyVault) {
    // Only the journal is written; the replay starts from no entries and creates the vault file.
    WriteFile(journal_, rec::Insert("a", "1", 1));
    ASSERT_EQ(RunArgs({"recover", vault_}).status, 0);
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"1", 1}}}));
    EXPECT_FALSE(Exists(journal_));
}

TEST_F(RecoverTest, AnUnreadableVaultFileIsKeptAsideAsTheVaultWould) {
    std::string bad = "not a vault at all";
    WriteFile(vault_, bad);
    WriteFile(journal_, rec::Insert("a", "1", 1));
    ASSERT_EQ(RunArgs({"recover", vault_}).status, 0);
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"1", 1}}}));
    int copies = 0;
    for (const auto& f : Contents()) {
        // A match at position 0 means the name starts with this prefix, which leaves out the vault
        // and journal themselves.
        if (f.first.rfind("scores.vault.bad-", 0) == 0) {
            copies++;
            // The unreadable bytes must survive unaltered, while the new vault holds only what the
            // journal gave.
            EXPECT_EQ(f.second, bad);
        }
    }
    EXPECT_EQ(copies, 1);
}

TEST_F(RecoverTest, WithoutAJournalThereIsNothingToDo) {
    WriteFile(vault_, file::Vault({{"a", {"1", 1}}}));
    DirContents before = Contents();
    ToolRun r = RunArgs({"recover", vault_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no journal to recover"), std::string::npos);
    EXPECT_EQ(Contents(), before);
}

TEST_F(RecoverTest, AFailedSaveLeavesVaultAndJournalAsTheyWere) {
    WriteFile(vault_, file::Vault({{"a", {"1", 1}}}));
    // A torn tail too: the vault's open would cut it when it keeps the
    // journal; a failed recover must not.
    WriteFile(journal_, rec::Insert("b", "2", 2) + Bytes({3, 1}));
    // A directory occupies the temporary name the save needs, so it cannot be opened as a file for
    // writing and the save fails.
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    // Taken after the blocking directory is made, so that the snapshot differs from the later one
    // only by what recover does.
    DirContents before = Contents();
    ToolRun r = RunArgs({"recover", vault_});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("as they were"), std::string::npos) << r.err;
    // The equality covers the journal's bytes, so its two-byte torn tail must still be there.
    EXPECT_EQ(Contents(), before);
}

TEST_F(RecoverTest, AFailedSaveOfAMissingVaultCreatesNothing) {
    WriteFile(journal_, rec::Insert("b", "2", 2));
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    DirContents before = Contents();
    EXPECT_EQ(RunArgs({"recover", vault_}).status, 7);
    // Equal contents here also mean that no vault file, not even an empty one, was left behind and
    // that the journal is still in place.
    EXPECT_EQ(Contents(), before);
}

}  // namespace
