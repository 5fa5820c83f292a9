// Saves that fail, and vault files that cannot be read: neither may lose a
// change or a byte of the old file.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>

#include "VaultShelf.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

std::vector<std::string> Without(std::vector<std::string> all,
                                 const std::vector<std::string>& old) {
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const std::string& n) {
                                 return std::find(old.begin(), old.end(), n) != old.end();
                             }),
              all.end());
    return all;
}

// The temporary file's name is taken by a directory, so the save cannot even
// begin: Close must keep the journal, and the next open must bring every
// change back.
TEST_F(VaultDirTest, AFailedSaveKeepsTheJournalForTheNextOpen) {
    WriteFile(vault_, file::Header(1) + file::Record("base", "b", 0));
    const std::string saved = ReadFile(vault_);
    const std::string tmp = vault_ + ".tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    {
        LogCapture log;
        Cofrin v(vault_.c_str());
        v.Open();
        v.SetValue("a", "1", 10);
        v.Remove("base");
        EXPECT_FALSE(v.Close());
        EXPECT_EQ(log.lines().size(), 1u) << log.Text();
        EXPECT_EQ(log.Count({vault_, "could not be saved", "journal is kept"}), 1u) << log.Text();
        EXPECT_EQ(ReadFile(vault_), saved);
        EXPECT_EQ(Hex(ReadFile(journal_)), Hex(rec::Insert("a", "1", 10) + rec::Remove("base")));
    }
    {
        // Destruction saves the same way.
        Cofrin v(vault_.c_str());
        v.Open();
        EXPECT_EQ(Snapshot(v), (Entries{{"a", {"1", 10}}}));
        v.SetValue("b", "2", 20);
    }
    EXPECT_EQ(ReadFile(vault_), saved);
    ASSERT_TRUE(Exists(journal_));

    ASSERT_EQ(rmdir(tmp.c_str()), 0);
    EXPECT_EQ(Reopened(vault_), (Entries{{"a", {"1", 10}}, {"b", {"2", 20}}}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

struct UnreadableCase {
    const char* name;
    std::string bytes;
    Entries loaded;  // what the load keeps of it
};

// A vault file that exists, is not empty and cannot be read in full is kept
// aside, byte for byte, before a save replaces it.
TEST_F(VaultDirTest, AnUnreadableFileIsCopiedAsideBeforeTheSaveReplacesIt) {
    const UnreadableCase cases[] = {
        {"bad magic", "not a vault file at all", {}},
        {"version 00 01",
         file::Magic() + Bytes({0x00, 0x01}) + Le32(1) + file::Record("k", "v", 1),
         {}},
        {"short read",
         file::Header(2) + file::Record("k", "v", 1) + file::Record("x", "y", 2).substr(0, 3),
         {{"k", {"v", 1}}}},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        WriteFile(vault_, c.bytes);

        LogCapture log;
        time_t t0 = time(nullptr);
        Cofrin v(vault_.c_str());
        v.Open();
        time_t t1 = time(nullptr);
        EXPECT_EQ(Snapshot(v), c.loaded);
        std::vector<std::string> copies = Without(Listing(), {"scores.vault", "scores.journal"});
        ASSERT_EQ(copies.size(), 1u);
        long stamp = -1;
        ASSERT_EQ(sscanf(copies[0].c_str(), "scores.vault.bad-%ld", &stamp), 1) << copies[0];
        EXPECT_EQ(copies[0], "scores.vault.bad-" + std::to_string(stamp));
        EXPECT_GE(stamp, t0);
        EXPECT_LE(stamp, t1);
        EXPECT_EQ(ReadFile(Path(copies[0])), c.bytes);
        EXPECT_EQ(log.lines().size(), 1u) << log.Text();
        EXPECT_EQ(log.Count({vault_, "copied to " + Path(copies[0])}), 1u) << log.Text();

        v.SetValue("new", "n", 5);
        v.Close();
        Entries expected = c.loaded;
        expected["new"] = {"n", 5};
        bool ok = false;
        EXPECT_EQ(DecodeVaultFile(ReadFile(vault_), &ok), expected);
        EXPECT_TRUE(ok);
        EXPECT_EQ(ReadFile(Path(copies[0])), c.bytes);
    }
}

TEST_F(VaultDirTest, AnEmptyOrMissingFileIsNotCopied) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        WriteFile(vault_, "");
        Cofrin v(vault_.c_str());
        if (missing) {
            std::filesystem::remove(vault_);
        }
        v.Open();
        v.Close();
        EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
    }
}

// A copy never replaces another: when the name for this second is taken,
// the copy gets "-2" (and so on) after it.
TEST_F(VaultDirTest, ACopyNeverOverwritesAnEarlierOne) {
    const std::string bad = "garbage, first kind";
    const time_t now = time(nullptr);
    std::vector<std::string> decoys;
    for (time_t t = now; t <= now + 5; t++) {
        std::string name = "scores.vault.bad-" + std::to_string(t);
        WriteFile(Path(name), "decoy " + name);
        decoys.push_back(name);
    }
    WriteFile(vault_, bad);
    std::vector<std::string> before = Listing();
    {
        Cofrin v(vault_.c_str());
        v.Open();
    }
    std::vector<std::string> copies = Without(Listing(), before);
    ASSERT_EQ(copies.size(), 1u);
    long stamp = -1;
    ASSERT_EQ(sscanf(copies[0].c_str(), "scores.vault.bad-%ld-2", &stamp), 1) << copies[0];
    EXPECT_EQ(copies[0], "scores.vault.bad-" + std::to_string(stamp) + "-2");
    EXPECT_EQ(ReadFile(Path(copies[0])), bad);

    // The next unreadable file gets yet another name.
    const std::string worse = "garbage, second kind";
    WriteFile(vault_, worse);
    before = Listing();
    {
        Cofrin v(vault_.c_str());
        v.Open();
    }
    std::vector<std::string> second = Without(Listing(), before);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(ReadFile(Path(second[0])), worse);
    EXPECT_EQ(ReadFile(Path(copies[0])), bad);
    for (const std::string& d : decoys) {
        EXPECT_EQ(ReadFile(Path(d)), "decoy " + d);
    }
}

// Sets or clears the append-only attribute, which makes opening the file for
// writing anywhere but at its end fail, even for root. False when the file
// system has no such attribute.
bool SetAppendOnly(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// The recovering open cannot take up or erase the old journal (its file is
// append-only), and so runs without a journal; in one case its save failed
// too, in the other it succeeded. Once a later save succeeds, the old
// journal is out of date and must go, or the next open would replay its
// stale records over the newer entries.
TEST_F(VaultDirTest, AnOldJournalThatCouldNotBeTakenUpIsRemovedByTheNextGoodSave) {
    for (bool saveFails : {true, false}) {
        SCOPED_TRACE(saveFails ? "the save at open failed" : "the save at open succeeded");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        WriteFile(vault_, file::Header(1) + file::Record("k", "saved", 1));
        WriteFile(journal_, rec::Insert("k", "journaled", 2));
        const std::string tmp = vault_ + ".tmp";
        if (saveFails) {
            ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        }
        if (!SetAppendOnly(journal_, true)) {
            GTEST_SKIP() << "no append-only attribute here: " << strerror(errno);
        }
        Cofrin v(vault_.c_str());
        v.Open();
        ASSERT_TRUE(SetAppendOnly(journal_, false));
        if (saveFails) {
            ASSERT_EQ(rmdir(tmp.c_str()), 0);
        }
        EXPECT_STREQ(v.GetValue("k"), "journaled");
        v.SetValue("k", "newest", 3);
        EXPECT_TRUE(v.Close());

        EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
        EXPECT_EQ(Reopened(vault_), (Entries{{"k", {"newest", 3}}}));
    }
}

// Opens `v` while the process cannot open one more file: every file the open
// tries fails as if the process were out of descriptors for that moment.
bool OpenWithoutFreeDescriptors(Cofrin* v) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    struct rlimit none = limit;
    int lowest = dup(0);
    close(lowest);
    none.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &none);
    bool opened = v->Open();
    setrlimit(RLIMIT_NOFILE, &limit);
    return opened;
}

// The vault file exists but cannot be opened when the vault loads (here the
// process is out of file descriptors for a moment). Opening without its
// entries would show an empty vault and let the next save replace them, so
// the open fails and leaves everything as it was.
TEST_F(VaultDirTest, AFileThatCannotBeOpenedNowFailsTheOpenAndTouchesNothing) {
    const std::string saved = file::Header(1) + file::Record("k", "v", 1);
    WriteFile(vault_, saved);
    FlushStreams();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        LogCapture log;
        Cofrin* v = new Cofrin(vault_.c_str());
        bool opened = OpenWithoutFreeDescriptors(v);
        delete v;
        bool told = log.lines().size() == 1 &&
                    log.Count({vault_, "cannot be read just now (Too many open files)",
                               "open is refused"}) == 1;
        _exit(opened ? 1 : told ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1) << "the open did not fail";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the refusal was not logged as one line";

    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
    EXPECT_EQ(Hex(ReadFile(vault_)), Hex(saved));
    EXPECT_EQ(Reopened(vault_), (Entries{{"k", {"v", 1}}}));
}

// A journal that is there but cannot be read when the vault opens (here: an
// unprivileged process and a journal it may not read) may hold the only copy
// of changes, so it is moved aside, or left alone, but never emptied.
TEST_F(VaultDirTest, AJournalThatCouldNotBeReadIsSetAsideNotEmptied) {
    const std::string records = rec::Insert("lost?", "no", 5);
    WriteFile(journal_, records);
    WriteFile(vault_, file::Header(0));
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(vault_.c_str(), 0666), 0);
    ASSERT_EQ(chmod(journal_.c_str(), 0000), 0);
    int status = RunUnprivileged([&] {
        LogCapture log;
        Cofrin* v = new Cofrin(vault_.c_str());
        bool opened = v->Open();
        // One line, naming the copy when there is one.
        bool told = log.lines().size() == 1 &&
                    log.Count({journal_, "cannot be read (Permission denied)"}) == 1 &&
                    (log.Count({"moved to " + journal_ + ".bad-"}) == 1 ||
                     log.Count({"nor moved aside"}) == 1);
        delete v;
        return !opened ? 1 : told ? 0 : 3;
    });
    if (status == kCannotDropPrivileges) {
        GTEST_SKIP() << "cannot drop privileges here";
    }
    ASSERT_NE(status, -1) << "the child died";
    ASSERT_NE(status, 1) << "the open failed";
    ASSERT_EQ(status, 0) << "setting the journal aside was not logged";

    std::vector<std::string> journals;
    for (const std::string& name : Listing()) {
        if (name.rfind("scores.journal", 0) == 0) {
            journals.push_back(name);
        }
    }
    ASSERT_EQ(journals.size(), 1u) << "the journal is gone";
    EXPECT_EQ(Hex(ReadFile(Path(journals[0]))), Hex(records)) << journals[0];
}

// A file system of 64 KiB, mounted for the test (root only), that the test
// fills up to make writes fail for want of space.
class FullDiskTest : public VaultDirTest {
protected:
    void SetUp() override {
        VaultDirTest::SetUp();
        mount_ = Path("small");
        ASSERT_EQ(mkdir(mount_.c_str(), 0755), 0);
        if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs: " << strerror(errno);
        }
        mounted_ = true;
        vault_ = mount_ + "/scores.vault";
        journal_ = mount_ + "/scores.journal";
    }
    void TearDown() override {
        if (mounted_) {
            umount2(mount_.c_str(), MNT_DETACH);
        }
        VaultDirTest::TearDown();
    }

    // Takes all the space that is left but `leave` bytes.
    void FillUp(off_t leave = 0) {
        int fd = open((mount_ + "/ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        char block[4096] = {};
        for (size_t size = sizeof(block); size > 0; size /= 2) {
            while (write(fd, block, size) == static_cast<ssize_t>(size)) {
            }
        }
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        ASSERT_GE(st.st_size, leave);
        ASSERT_EQ(ftruncate(fd, st.st_size - leave), 0);
        close(fd);
    }
    void FreeUp() { ASSERT_EQ(unlink((mount_ + "/ballast").c_str()), 0); }

    std::vector<std::string> MountListing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(mount_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string mount_;
    bool mounted_ = false;
};

TEST_F(FullDiskTest, ASaveIntoAFullFileSystemLosesNothing) {
    WriteFile(vault_, file::Header(1) + file::Record("base", "b", 0));
    const std::string saved = ReadFile(vault_);
    const std::string big(6000, 'B');
    {
        Cofrin v(vault_.c_str());
        v.Open();
        v.SetValue("big", big.c_str(), 1);
        v.SetValue("small", "s", 2);
        v.Remove("base");
        FlushStreams();  // the journal has its bytes; the save will not
        FillUp();
        LogCapture log;
        EXPECT_FALSE(v.Close());  // the caller is told the save failed
        EXPECT_EQ(log.lines().size(), 1u) << log.Text();
        EXPECT_EQ(
            log.Count({vault_, "could not be saved (No space left on device)", "journal is kept"}),
            1u)
            << log.Text();
    }
    EXPECT_EQ(ReadFile(vault_), saved);
    EXPECT_EQ(MountListing(),
              (std::vector<std::string>{"ballast", "scores.journal", "scores.vault"}))
        << "a failed save must keep the journal and remove its temporary file";

    FreeUp();
    const Entries expected = {{"big", {big, 1}}, {"small", {"s", 2}}};
    EXPECT_EQ(Reopened(vault_), expected);
    bool ok = false;
    EXPECT_EQ(DecodeVaultFile(ReadFile(vault_), &ok), expected);
    EXPECT_EQ(MountListing(), std::vector<std::string>{"scores.vault"});
}

// The recovering open finds the disk full: the replayed changes cannot be
// saved, so the journal stays and the new changes are appended to it.
TEST_F(FullDiskTest, ARecoveryOntoAFullFileSystemKeepsTheJournal) {
    WriteFile(vault_, file::Header(0));
    const std::string saved = ReadFile(vault_);
    const std::string big(6000, 'B');
    WriteFile(journal_, rec::Insert("big", big, 1));
    FillUp();
    {
        Cofrin v(vault_.c_str());
        v.Open();
        EXPECT_EQ(Snapshot(v), (Entries{{"big", {big, 1}}}));
        // Appended into the journal's last, partly used page, which needs no
        // space; the save of 6 KiB finds none.
        v.SetValue("more", "m", 2);
    }
    EXPECT_EQ(ReadFile(vault_), saved);
    FreeUp();
    EXPECT_EQ(Reopened(vault_), (Entries{{"big", {big, 1}}, {"more", {"m", 2}}}));
}

// Not even the copy of an unreadable file fits: then the file must not be
// replaced at all, and the journal must stay.
TEST_F(FullDiskTest, WhenTheCopyOfAnUnreadableFileFailsTheFileIsNotReplaced) {
    const std::string bad(20000, '?');
    WriteFile(vault_, bad);
    FillUp(8192);  // room for the journal, not for the copy
    {
        LogCapture log;
        Cofrin v(vault_.c_str());
        v.Open();
        EXPECT_EQ(log.Count({vault_, "could not be copied aside (No space left on device)"}), 1u)
            << log.Text();
        v.SetValue("a", "1", 1);
    }
    EXPECT_TRUE(ReadFile(vault_) == bad) << "the unreadable file was replaced";
    EXPECT_EQ(MountListing(),
              (std::vector<std::string>{"ballast", "scores.journal", "scores.vault"}))
        << "no partial copy may stay behind";

    FreeUp();
    EXPECT_EQ(Reopened(vault_), (Entries{{"a", {"1", 1}}}));
    std::vector<std::string> names = MountListing();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "scores.vault");
    EXPECT_EQ(names[1].rfind("scores.vault.bad-", 0), 0u) << names[1];
    EXPECT_TRUE(ReadFile(mount_ + "/" + names[1]) == bad) << "the copy differs";
}

// What a close says when the disk fills up: whether the changes reached it,
// in the file or in a journal the next open replays. Through the shelf, as
// cofrin_close closes, a journal that holds every change lets the save run on
// its thread and the close say yes at once; a journal that lost records makes
// the close save first and say what the save did. Cofrin::Close always saves
// first, and says what the save did.
struct FullCloseCase {
    const char* name;
    bool journalFails;  // the disk is full from before the changes on
    bool saveFails;     // and still full at the close
    bool shelfSays;
    bool closeSays;
};

const FullCloseCase kFullCloseCases[] = {
    {"journal whole, save fails", false, true, true, false},
    {"journal fails, save works", true, false, true, true},
    {"journal and save fail", true, true, false, false},
};

TEST_F(FullDiskTest, ACloseSaysWhetherTheChangesReachedTheDisk) {
    const int kChanges = 500;
    for (const FullCloseCase& c : kFullCloseCases) {
        for (bool shelved : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (shelved ? ", through the shelf" : ", Close"));
            LogCapture log;
            VaultShelf shelf;
            Cofrin* v = new Cofrin(vault_.c_str());
            v->SetJournalSync(JournalSync_Write);
            ASSERT_TRUE(v->Open());
            if (c.journalFails) {
                FillUp();
            }
            for (int n = 0; n < kChanges; n++) {
                v->SetValue(("key" + std::to_string(n)).c_str(), "value", n + 1);
            }
            if (!c.journalFails && c.saveFails) {
                FillUp();
            } else if (c.journalFails && !c.saveFails) {
                FreeUp();
            }
            bool said;
            if (shelved) {
                ASSERT_TRUE(v->BeginClose());
                said = shelf.HandOver(v);
                shelf.Reap(true);
            } else {
                said = v->Close();
                delete v;
            }
            EXPECT_EQ(said, shelved ? c.shelfSays : c.closeSays);
            EXPECT_EQ(log.Count({vault_, "could not be saved"}), c.saveFails ? 1u : 0u)
                << log.Text();
            if (c.saveFails) {
                FreeUp();
            }
            // Whatever the close said yes to comes back whole.
            size_t back = Reopened(vault_).size();
            if (c.journalFails && c.saveFails) {
                EXPECT_LT(back, size_t(kChanges));
            } else {
                EXPECT_EQ(back, size_t(kChanges));
            }
            EXPECT_EQ(MountListing(), std::vector<std::string>{"scores.vault"});
            std::filesystem::remove(vault_);
        }
    }
}

// A journal that runs out of space stops journaling at its first failed
// record, and says so once, whatever the mode and however many changes
// follow; the save at the end fails too and says so.
TEST_F(FullDiskTest, AJournalThatCannotBeWrittenLogsOnceNotOncePerChange) {
    for (JournalSync sync :
         {JournalSync_Buffered, JournalSync_Interval, JournalSync_Write, JournalSync_Fsync}) {
        SCOPED_TRACE(JournalSyncName(sync));
        LogCapture log;
        {
            Cofrin v(vault_.c_str());
            v.SetJournalSync(sync);
            v.Open();
            FillUp();
            // Far more than one stdio buffer, so that every mode writes.
            for (int n = 0; n < 2000; n++) {
                std::string key = "key" + std::to_string(n);
                v.SetValue(key.c_str(), "value", n + 1);
            }
            EXPECT_EQ(v.Items(), 2000u);
        }
        EXPECT_EQ(log.Count({journal_, "could not be written", "No space left on device"}), 1u)
            << log.Text();
        EXPECT_EQ(log.Count({vault_, "could not be saved"}), 1u) << log.Text();
        EXPECT_EQ(log.lines().size(), 2u) << log.Text();
        FreeUp();
        std::filesystem::remove(vault_);
        std::filesystem::remove(journal_);
    }
}

}  // namespace
}  // namespace vt
