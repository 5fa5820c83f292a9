// Open, Close and destruction, and what each leaves on disk.

#include <sys/stat.h>

#include <memory>

#include "VaultTestSupport.h"

namespace vt {
namespace {

Entries FileEntries(const std::string& path) {
    bool ok = false;
    Entries e = DecodeVaultFile(ReadFile(path), &ok);
    EXPECT_TRUE(ok) << "not a complete vault file: " << path;
    return e;
}

TEST_F(VaultDirTest, OpeningANewVaultLeavesAnEmptyJournal) {
    LogCapture log;
    Cofrin v(vault_.c_str());
    EXPECT_TRUE(v.Open());
    EXPECT_TRUE(log.lines().empty()) << log.Text();
    EXPECT_EQ(v.Items(), 0u);
    ASSERT_TRUE(Exists(journal_));
    EXPECT_EQ(std::filesystem::file_size(journal_), 0u);
}

TEST_F(VaultDirTest, CloseSavesAndRemovesTheJournalOnce) {
    Cofrin v(vault_.c_str());
    v.Open();
    v.SetValue("a", "1", 10);
    v.SetValue("b", "2", 0);

    EXPECT_TRUE(v.Close());
    EXPECT_EQ(FileEntries(vault_), (Entries{{"a", {"1", 10}}, {"b", {"2", 0}}}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});

    const std::string saved = ReadFile(vault_);
    v.SetValue("c", "3", 1);  // after Close: nothing is journaled or saved
    EXPECT_FALSE(v.Close());
    EXPECT_EQ(ReadFile(vault_), saved);
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

TEST_F(VaultDirTest, DestroyingAnOpenVaultClosesIt) {
    {
        Cofrin v(vault_.c_str());
        v.Open();
        v.SetValue("a", "1", 10);
    }
    EXPECT_EQ(FileEntries(vault_), (Entries{{"a", {"1", 10}}}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

// A journal left by an abnormal end is replayed, and what it restored is in
// the vault file before Open returns, so another crash cannot lose it.
TEST_F(VaultDirTest, OpenReplaysALeftJournalAndSavesTheResultAtOnce) {
    WriteFile(vault_,
              file::Header(2) + file::Record("kept", "k", 1) + file::Record("gone", "g", 2));
    const std::string torn = rec::Insert("torn", "never", 3);
    WriteFile(journal_, rec::Insert("new", "n", 5) + rec::Remove("gone") + rec::Prune(0, 0) +
                            rec::Insert("perm", "p", 0) + torn.substr(0, torn.size() - 2));

    LogCapture log;
    Cofrin v(vault_.c_str());
    EXPECT_TRUE(v.Open());

    // One line tells the operator what the open brought back.
    EXPECT_EQ(log.lines().size(), 1u) << log.Text();
    EXPECT_EQ(log.Count({vault_, "4 journal records replayed", journal_}), 1u) << log.Text();
    const Entries expected = {{"perm", {"p", 0}}};
    EXPECT_EQ(Snapshot(v), expected);
    EXPECT_EQ(FileEntries(vault_), expected);
    ASSERT_TRUE(Exists(journal_));
    EXPECT_EQ(std::filesystem::file_size(journal_), 0u);
}

TEST_F(VaultDirTest, AnEmptyOrTornJournalIsDroppedAndTheFileKept) {
    const std::string saved = file::Header(1) + file::Record("kept", "k", 1);
    for (const std::string& left : {std::string(), rec::Insert("x", "y", 1).substr(0, 7)}) {
        SCOPED_TRACE(Hex(left));
        WriteFile(vault_, saved);
        WriteFile(journal_, left);
        LogCapture log;
        Cofrin v(vault_.c_str());
        v.Open();
        // A journal left behind means the vault was not closed, records or not.
        EXPECT_EQ(log.Count({vault_, "0 journal records replayed"}), 1u) << log.Text();
        EXPECT_EQ(Snapshot(v), (Entries{{"kept", {"k", 1}}}));
        EXPECT_EQ(ReadFile(vault_), saved);
        EXPECT_EQ(std::filesystem::file_size(journal_), 0u);
        v.Close();
    }
}

// A temporary file that an interrupted save left behind is neither read nor
// in the way of the next save.
TEST_F(VaultDirTest, ALeftOverTemporaryFileIsIgnoredAndReplaced) {
    WriteFile(vault_, file::Header(1) + file::Record("real", "r", 1));
    WriteFile(vault_ + ".tmp", file::Header(1) + file::Record("half", "h", 2).substr(0, 5));
    {
        Cofrin v(vault_.c_str());
        v.Open();
        EXPECT_EQ(Snapshot(v), (Entries{{"real", {"r", 1}}}));
        v.SetValue("more", "m", 3);
    }
    EXPECT_EQ(FileEntries(vault_), (Entries{{"real", {"r", 1}}, {"more", {"m", 3}}}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

// With its journal path taken by a directory the vault cannot journal; it
// still opens, works in memory and saves at Close.
TEST_F(VaultDirTest, AVaultWhoseJournalCannotBeCreatedStillSaves) {
    ASSERT_EQ(mkdir(journal_.c_str(), 0755), 0);
    {
        LogCapture log;
        Cofrin v(vault_.c_str());
        EXPECT_TRUE(v.Open());
        EXPECT_EQ(log.Count({journal_, "could not be begun", "Is a directory"}), 1u) << log.Text();
        v.SetValue("a", "1", 10);
        v.Touch("b", 20);
        EXPECT_EQ(Snapshot(v), (Entries{{"a", {"1", 10}}, {"b", {"", 20}}}));
        EXPECT_TRUE(v.Close());
    }
    EXPECT_EQ(FileEntries(vault_), (Entries{{"a", {"1", 10}}, {"b", {"", 20}}}));
    EXPECT_TRUE(std::filesystem::is_directory(journal_));
    EXPECT_TRUE(std::filesystem::is_empty(journal_));
}

// The save replaces the file by a new one; the permissions stay the old one's.
TEST_F(VaultDirTest, ASaveKeepsTheFilesPermissions) {
    for (mode_t mode : {0600, 0640, 0604}) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        WriteFile(vault_, file::Header(0));
        ASSERT_EQ(chmod(vault_.c_str(), mode), 0);
        {
            Cofrin v(vault_.c_str());
            v.Open();
            v.SetValue("a", "1", 1);
        }
        struct stat st;
        ASSERT_EQ(stat(vault_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(FileEntries(vault_), (Entries{{"a", {"1", 1}}}));
    }
}

}  // namespace
}  // namespace vt
