// Close saves only a vault that changed since it was opened: an unchanged one
// keeps its very file (same inode, same bytes, even in an order a save would
// not write), and loses its journal as any closed vault does.

#include <sys/stat.h>

#include <functional>
#include <string>

#include "VaultTestSupport.h"

namespace vt {
namespace {

// Two records in the reverse of the order a save writes them, so that a
// rewrite shows in the bytes as well as in the inode.
const std::string kStored =
    file::Header(2) + file::Record("b", "2", 20) + file::Record("a", "1", 10);

// A whole, well-formed vault file's entries.
Entries SavedEntries(const std::string& path) {
    bool complete = false;
    Entries e = DecodeVaultFile(ReadFile(path), &complete);
    EXPECT_TRUE(complete);
    return e;
}

ino_t InodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class UnchangedCloseTest : public VaultDirTest {
protected:
    void SetUp() override {
        VaultDirTest::SetUp();
        WriteFile(vault_, kStored);
        inode_ = InodeOf(vault_);
    }

    bool Rewritten() const { return InodeOf(vault_) != inode_; }

    ino_t inode_ = 0;
};

TEST_F(UnchangedCloseTest, ReadsAloneLeaveTheFileAsItWasAndTheJournalGone) {
    for (JournalSync sync : {JournalSync_Buffered, JournalSync_Interval, JournalSync_Fsync}) {
        SCOPED_TRACE(JournalSyncName(sync));
        {
            Cofrin v(vault_.c_str());
            v.SetJournalSync(sync);
            ASSERT_TRUE(v.Open());
            time_t stamp = 0;
            char buffer[8];
            EXPECT_TRUE(v.GetValue("a", stamp, buffer, sizeof(buffer)));
            EXPECT_STREQ(v.GetValue("b"), "2");
            EXPECT_STREQ(v.GetValue("absent"), "");
            EXPECT_EQ(v.Items(), 2u);
            EXPECT_TRUE(v.Close());
            EXPECT_FALSE(v.Close());
        }
        EXPECT_FALSE(Rewritten());
        EXPECT_EQ(Hex(ReadFile(vault_)), Hex(kStored));
        EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
    }
    // An empty journal an abnormal end left replays nothing: still no change.
    WriteFile(journal_, "");
    Reopened(vault_);
    EXPECT_FALSE(Rewritten());
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

// Every change counts, even one that leaves the entries as they were, and so
// does what the open itself found to set right.
TEST_F(UnchangedCloseTest, AnyChangeOrRepairMakesCloseSave) {
    struct Case {
        const char* what;
        std::function<void(Cofrin&)> change;
    } const changes[] = {
        {"set", [](Cofrin& v) { v.SetValue("c", "3"); }},
        {"set to the same value", [](Cofrin& v) { v.SetValue("a", "1", 10); }},
        {"permanent set", [](Cofrin& v) { v.SetValue("a", "1", 0); }},
        {"remove of an absent key", [](Cofrin& v) { v.Remove("absent"); }},
        {"touch", [](Cofrin& v) { v.Touch("a", 10); }},
        {"touch creating a key", [](Cofrin& v) { v.Touch("c", 30); }},
        {"prune of nothing", [](Cofrin& v) { v.Prune(1, 2); }},
        {"clear", [](Cofrin& v) { v.Clear(); }},
    };
    for (JournalSync sync : {JournalSync_Buffered, JournalSync_Interval, JournalSync_Write}) {
        for (const Case& c : changes) {
            SCOPED_TRACE(std::string(JournalSyncName(sync)) + ": " + c.what);
            WriteFile(vault_, kStored);
            inode_ = InodeOf(vault_);
            Entries expected;
            {
                Cofrin v(vault_.c_str());
                v.SetJournalSync(sync);
                ASSERT_TRUE(v.Open());
                c.change(v);
                expected = Snapshot(v);
                EXPECT_TRUE(v.Close());
            }
            EXPECT_TRUE(Rewritten());
            EXPECT_EQ(SavedEntries(vault_), expected);
            EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
        }
    }
}

TEST_F(UnchangedCloseTest, WhatTheOpenSetRightIsSaved) {
    struct Case {
        const char* what;
        std::string file, journal;  // journal "-": none
    } const cases[] = {
        {"a replayed journal", kStored, rec::Insert("c", "3", 30)},
        {"bytes after the last record", kStored + "xyz", "-"},
        {"a new, empty file", "", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(vault_, c.file);
        if (c.journal != "-") {
            WriteFile(journal_, c.journal);
        }
        inode_ = InodeOf(vault_);
        Entries opened;
        {
            Cofrin v(vault_.c_str());
            ASSERT_TRUE(v.Open());
            opened = Snapshot(v);
            inode_ = InodeOf(vault_);  // after any save the open made itself
            EXPECT_TRUE(v.Close());
        }
        EXPECT_TRUE(Rewritten());
        EXPECT_EQ(SavedEntries(vault_), opened);
        std::filesystem::remove(journal_);
    }
}

}  // namespace
}  // namespace vt
