// Names beside a vault that someone else may have planted: the save's
// temporary file and the set-aside copies. Nothing at those names is written
// through or read, no copy is more readable than what it keeps, and a vault
// file reached through a symlink keeps working.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "BoundedRun.h"
#include "Journal.h"
#include "VaultFile.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

class UntrustedFilesTest : public VaultDirTest {
protected:
    void SetUp() override {
        VaultDirTest::SetUp();
        outsideDir_ = Path("outside");
        ASSERT_EQ(mkdir(outsideDir_.c_str(), 0700), 0);
        vault_ = Path("vault/scores.vault");
        journal_ = Path("vault/scores.journal");
        ASSERT_EQ(mkdir(Path("vault").c_str(), 0755), 0);
        outside_ = outsideDir_ + "/secret";
        WriteFile(outside_, "secret bytes");
        chmod(outside_.c_str(), 0600);
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    // The outside file as it was, and nothing new beside it.
    void ExpectOutsideUntouched(const std::string& what) {
        EXPECT_EQ(ReadFile(outside_), "secret bytes") << what;
        EXPECT_EQ(ModeOf(outside_), S_IFREG | 0600) << what;
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(outsideDir_)) {
            (void)e;
            n++;
        }
        EXPECT_EQ(n, 1u) << what;
    }

    std::vector<std::string> BadCopies() const {
        std::vector<std::string> copies;
        for (const auto& e : std::filesystem::directory_iterator(Path("vault"))) {
            std::string name = e.path().filename().string();
            if (name.find(".bad-") != std::string::npos && !e.is_symlink() && !e.is_directory()) {
                copies.push_back(e.path().string());
            }
        }
        return copies;
    }

    std::string outsideDir_;
    std::string outside_;
};

TEST_F(UntrustedFilesTest, ALinkOrLeftoverAtTheTemporaryNameIsNeverWrittenThrough) {
    const std::string tmp = vault_ + ".tmp";
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"symlink to an outside file",
         [&] { ASSERT_EQ(symlink(outside_.c_str(), tmp.c_str()), 0); }},
        {"symlink to a missing outside file",
         [&] { ASSERT_EQ(symlink((outsideDir_ + "/new").c_str(), tmp.c_str()), 0); }},
        {"a torn file a crash left", [&] { WriteFile(tmp, file::Header(9) + "torn"); }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(Path("vault"));
        ASSERT_EQ(mkdir(Path("vault").c_str(), 0755), 0);
        WriteFile(vault_, file::Header(1) + file::Record("old", "o", 1));
        chmod(vault_.c_str(), 0640);
        c.plant();
        {
            Cofrin v(vault_.c_str());
            ASSERT_TRUE(v.Open()) << c.name;
            v.SetValue("new", "n", 2);
            ASSERT_TRUE(v.Close()) << c.name;
        }
        ExpectOutsideUntouched(c.name);
        EXPECT_EQ(ModeOf(vault_), S_IFREG | 0640) << c.name;
        EXPECT_FALSE(Exists(tmp)) << c.name;
        EXPECT_EQ(Reopened(vault_), (Entries{{"old", {"o", 1}}, {"new", {"n", 2}}})) << c.name;
    }
}

TEST_F(UntrustedFilesTest, ADirectoryAtTheTemporaryNameFailsTheSaveAndKeepsTheJournal) {
    WriteFile(vault_, file::Header(1) + file::Record("old", "o", 1));
    std::string before = ReadFile(vault_);
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    {
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.Open());
        v.SetValue("new", "n", 2);
        v.Close();
    }
    EXPECT_EQ(ReadFile(vault_), before);
    EXPECT_TRUE(Exists(journal_));
    ASSERT_EQ(rmdir((vault_ + ".tmp").c_str()), 0);
    EXPECT_EQ(Reopened(vault_), (Entries{{"old", {"o", 1}}, {"new", {"n", 2}}}));
}

// An unreadable vault file is copied aside before the save replaces it. A
// link or a directory planted at every name the copy could take first is
// passed over; the copy lands at a fresh name with the original's mode.
TEST_F(UntrustedFilesTest, ThePlantedNamesOfACopyArePassedOverAndTheCopyKeepsTheMode) {
    const std::string damaged = file::Header(3) + file::Record("a", "1", 1);
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        std::filesystem::remove_all(Path("vault"));
        ASSERT_EQ(mkdir(Path("vault").c_str(), 0755), 0);
        WriteFile(vault_, damaged);
        chmod(vault_.c_str(), mode);
        long now = static_cast<long>(time(nullptr));
        for (long t = now - 1; t <= now + 5; t++) {
            std::string name = vault_ + ".bad-" + std::to_string(t);
            ASSERT_EQ(symlink(outside_.c_str(), name.c_str()), 0);
            ASSERT_EQ(mkdir((name + "-2").c_str(), 0755), 0);
        }
        mode_t oldMask = umask(0);
        {
            Cofrin v(vault_.c_str());
            ASSERT_TRUE(v.Open());
            v.Close();
        }
        umask(oldMask);
        ExpectOutsideUntouched("mode " + std::to_string(mode));
        std::vector<std::string> copies = BadCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(ReadFile(copies[0]), damaged);
        EXPECT_EQ(ModeOf(copies[0]), S_IFREG | mode);
    }
}

TEST_F(UntrustedFilesTest, AVaultFileReachedThroughASymlinkKeepsWorking) {
    // The target's mode is what a copy of it keeps, not the link's.
    const std::string target = Path("vault/real.vault");
    WriteFile(target, file::Header(1) + file::Record("linked", "l", 3));
    chmod(target.c_str(), 0600);
    ASSERT_EQ(symlink("real.vault", vault_.c_str()), 0);
    EXPECT_EQ(Reopened(vault_), (Entries{{"linked", {"l", 3}}}));
    {
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.Open());
        v.SetValue("more", "m", 4);
        v.Close();
    }
    EXPECT_EQ(Reopened(vault_), (Entries{{"linked", {"l", 3}}, {"more", {"m", 4}}}));
    EXPECT_EQ(ModeOf(vault_) & 07777, 0600u);

    std::filesystem::remove(vault_);
    WriteFile(target, file::Header(2) + file::Record("cut", "c", 1));
    ASSERT_EQ(symlink("real.vault", vault_.c_str()), 0);
    mode_t oldMask = umask(0);
    Reopened(vault_);
    umask(oldMask);
    std::vector<std::string> copies = BadCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ModeOf(copies[0]), S_IFREG | 0600);
    EXPECT_EQ(ReadFile(copies[0]), file::Header(2) + file::Record("cut", "c", 1));
}

// A FIFO at the vault file's or the journal's name is never waited on by
// what reads or writes them, whoever calls: the probe of a new vault, the
// load, the replay and the journal's begin all fail at once.
TEST_F(UntrustedFilesTest, AFifoAtAVaultsNamesIsNeverWaitedOn) {
    ASSERT_EQ(mkfifo(vault_.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(journal_.c_str(), 0600), 0);
    fb::BoundedRun run = fb::RunWithin(10, [&](std::string* failed) {
        VaultMap map;
        Journal journal(journal_.c_str());
        if (Cofrin(vault_.c_str()).isValid()) {
            *failed += "the probe took the FIFO; ";
        }
        if (ReadVaultFile(vault_.c_str(), &map) != Vault_NoFile) {
            *failed += "the load read the FIFO; ";
        }
        if (journal.Replay(&map) != -1) {
            *failed += "the replay read the FIFO; ";
        }
        if (journal.Begin() || journal.Resume(0)) {
            *failed += "the journal began on the FIFO; ";
        }
        return failed->empty() ? 0 : 1;
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_TRUE(S_ISFIFO(ModeOf(vault_)));
    EXPECT_TRUE(S_ISFIFO(ModeOf(journal_)));
}

}  // namespace
}  // namespace vt
