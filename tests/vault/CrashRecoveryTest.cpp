// Abnormal ends: a child process opens the vault, changes it and dies by
// SIGKILL (no destructor runs, no stdio buffer is written out). What had
// reached the journal file by then must come back at the next open, and a
// crash at any point of a save, or after a recovery, must lose none of it.

#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <thread>

#include "VaultTestSupport.h"

namespace vt {
namespace {

// One change of a scripted sequence: a SetValue with a stamp, or a Remove.
struct Change {
    std::string key;
    std::string value;
    time_t stamp;
    bool remove;

    void ApplyTo(Cofrin& v) const {
        if (remove) {
            v.Remove(key.c_str());
        } else {
            v.SetValue(key.c_str(), value.c_str(), stamp);
        }
    }
    void ApplyTo(Entries* e) const {
        if (remove) {
            e->erase(key);
        } else {
            (*e)[key] = {value, stamp};
        }
    }
};

Entries Applied(Entries e, const std::vector<Change>& changes, size_t count) {
    for (size_t n = 0; n < count; n++) {
        changes[n].ApplyTo(&e);
    }
    return e;
}

Entries FileEntries(const std::string& path, bool* ok) {
    return DecodeVaultFile(ReadFile(path), ok);
}

class CrashTest : public VaultDirTest {
protected:
    // A cleanly closed vault file holding `entries`.
    void WriteVault(const Entries& entries) {
        std::string bytes = file::Header(static_cast<int32_t>(entries.size()));
        for (const auto& e : entries) {
            bytes += file::Record(e.first, e.second.first, e.second.second);
        }
        WriteFile(vault_, bytes);
        std::filesystem::remove(journal_);
    }

    // Opens the vault in a child, applies `before`, pushes the journal to
    // its file, applies `after` (which stays in the stdio buffer) and dies.
    void CrashAfter(const std::vector<Change>& before, const std::vector<Change>& after) {
        ASSERT_TRUE(RunAndKill([&] {
            Cofrin* v = new Cofrin(vault_.c_str());
            v->Open();
            for (const Change& c : before) {
                c.ApplyTo(*v);
            }
            FlushStreams();
            for (const Change& c : after) {
                c.ApplyTo(*v);
            }
        }));
    }
};

TEST_F(CrashTest, ReopeningRestoresExactlyTheChangesThatReachedTheJournal) {
    const Entries start = {{"keep", {"k", 0}}, {"drop", {"d", 50}}, {"old", {"o", 60}}};
    WriteVault(start);
    const std::string longKey(300, 'L');
    ASSERT_TRUE(RunAndKill([&] {
        Cofrin* v = new Cofrin(vault_.c_str());
        v->Open();
        v->SetValue("a", "1", 100);
        v->SetValue("old", "changed", 70);
        v->Remove("drop");
        v->SetValue("gone", "g", 40);
        v->Prune(0, 45);  // gone
        v->SetValue(longKey.c_str(), "long", 5);
        v->SetValue("nul", nullptr, 7);
        FlushStreams();
        v->SetValue("lost", "never reached the file", 1);
        v->Remove("a");
        v->Clear();
    }));

    const Entries expected = {{"keep", {"k", 0}},
                              {"old", {"changed", 70}},
                              {"a", {"1", 100}},
                              {std::string(255, 'L'), {"long", 5}},
                              {"nul", {"", 7}}};
    Cofrin v(vault_.c_str());
    v.Open();
    EXPECT_EQ(Snapshot(v), expected);
    EXPECT_STREQ(v.GetValue(longKey.c_str()), "long");
}

// Vaults whose names or directories hold ".vault" keep journals of their own:
// were two of them to share one, opening the second would replay the first's
// changes into it and empty the journal the first is writing to.
TEST_F(CrashTest, VaultsWithDotVaultInTheirPathsDoNotShareAJournal) {
    std::filesystem::create_directory(Path("my.vaults"));
    const std::string paths[] = {Path("my.vaults/a.vault"), Path("my.vaults/b.vault"),
                                 Path("my.vaults/b.vault.vault")};
    ASSERT_TRUE(RunAndKill([&] {
        for (const std::string& path : paths) {
            Cofrin* v = new Cofrin(path.c_str());
            v->Open();
            v->SetValue("owner", path.c_str(), 1);
            FlushStreams();
        }
    }));
    for (const std::string& path : paths) {
        Cofrin v(path.c_str());
        v.Open();
        EXPECT_EQ(Snapshot(v), (Entries{{"owner", {path, 1}}})) << path;
    }
}

// Without any explicit flush: the records reach the file when the stream's
// buffer fills, so a prefix of them comes back, the last perhaps torn.
TEST_F(CrashTest, WhatTheBufferWroteOutComesBackAndNothingElse) {
    const Entries start = {{"base", {"b", 0}}};
    WriteVault(start);
    std::vector<Change> changes;
    for (int n = 0; n < 3000; n++) {
        std::string key = "k" + std::to_string(n % 400);
        if (n % 7 == 3) {
            changes.push_back({key, "", 0, true});
        } else {
            changes.push_back({key, std::string(static_cast<size_t>(n % 50), 'v'), n + 1, false});
        }
    }
    CrashAfter({}, changes);

    std::string journal = ReadFile(journal_);
    Entries fromJournal = start;
    int records = ApplyJournal(journal, &fromJournal);
    ASSERT_GT(records, 0) << "no buffer was written out: the test needs more changes";
    ASSERT_LT(records, 3000) << "everything was written out: the crash lost nothing";
    EXPECT_EQ(fromJournal, Applied(start, changes, static_cast<size_t>(records)));

    EXPECT_EQ(Reopened(vault_), fromJournal);
}

// A crash after a recovery: the changes the first crash left in the journal
// were saved by the recovering open, so a second crash does not lose them.
TEST_F(CrashTest, ASecondCrashAfterARecoveryLosesNothing) {
    WriteVault({{"base", {"b", 0}}});
    CrashAfter({{"a1", "1", 1, false}, {"a2", "2", 2, false}, {"base", "", 0, true}},
               {{"lost-a", "x", 1, false}});
    CrashAfter({{"b1", "1", 3, false}, {"a1", "", 0, true}}, {{"lost-b", "x", 1, false}});

    bool ok = false;
    EXPECT_EQ(FileEntries(vault_, &ok), (Entries{{"a1", {"1", 1}}, {"a2", {"2", 2}}}))
        << "the recovering open did not save what it replayed";
    EXPECT_TRUE(ok);

    CrashAfter({{"c1", "1", 4, false}}, {});
    EXPECT_EQ(Reopened(vault_), (Entries{{"a2", {"2", 2}}, {"b1", {"1", 3}}, {"c1", {"1", 4}}}));
}

// The recovering open cannot save (its temporary file's name is taken by a
// directory): it keeps the old journal, cuts its torn tail and appends to it,
// so neither the first run's changes nor its own are lost at the next crash.
TEST_F(CrashTest, ARecoveryThatCannotSaveKeepsAndExtendsTheOldJournal) {
    WriteVault({{"base", {"b", 0}}});
    CrashAfter({{"a1", "1", 1, false}, {"a2", "2", 2, false}}, {});
    const std::string firstRun = ReadFile(journal_);
    ASSERT_EQ(firstRun, rec::Insert("a1", "1", 1) + rec::Insert("a2", "2", 2));
    // The crash also tore a record in half.
    WriteFile(journal_, firstRun + rec::Insert("torn", "t", 9).substr(0, 8));
    const std::string saved = ReadFile(vault_);

    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    CrashAfter({{"b1", "1", 3, false}, {"a1", "", 0, true}}, {});
    EXPECT_EQ(ReadFile(vault_), saved);
    EXPECT_EQ(Hex(ReadFile(journal_)),
              Hex(firstRun + rec::Insert("b1", "1", 3) + rec::Remove("a1")));

    ASSERT_EQ(rmdir((vault_ + ".tmp").c_str()), 0);
    EXPECT_EQ(Reopened(vault_), (Entries{{"base", {"b", 0}}, {"a2", {"2", 2}}, {"b1", {"1", 3}}}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

// A save that dies part-way leaves a partial temporary file and the journal;
// the next open reads neither the partial file nor loses the journal.
TEST_F(CrashTest, APartialTemporaryFileAndAJournalReopenRight) {
    WriteVault({{"base", {"b", 0}}});
    WriteFile(vault_ + ".tmp", file::Header(5) + file::Record("half", "written", 1));
    WriteFile(journal_, rec::Insert("j", "1", 2) + rec::Remove("base"));

    EXPECT_EQ(Reopened(vault_), (Entries{{"j", {"1", 2}}}));
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

// The save blocks (its temporary file is a FIFO nobody reads) and the process
// is killed in it: every change made before Close must be on disk by then.
// The child dies inside the save's writes: the file size limit lets the
// journal's few records through and stops the snapshot, with SIGXFSZ.
TEST_F(CrashTest, ACrashDuringTheSaveLosesNoChangeMadeBeforeClose) {
    const std::string big(20000, 'x');
    WriteVault({{"base", {"b", 0}}, {"big", {big, 7}}});
    FlushStreams();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Cofrin* v = new Cofrin(vault_.c_str());
        v->Open();
        v->SetValue("a", "1", 1);
        v->Remove("base");
        struct rlimit limit = {1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        v->Close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the save did not stop";
    // The torn temporary file is what a crash during a save leaves.
    ASSERT_TRUE(std::filesystem::exists(vault_ + ".tmp"));

    EXPECT_EQ(Reopened(vault_), (Entries{{"a", {"1", 1}}, {"big", {big, 7}}}));
    // The next save took the name over: leftovers do not pile up.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"scores.vault"}));
}

// Kills a child at random moments while it changes and then closes a large
// vault. Every time, the vault file must be the old one or the new one in
// full, and reopening must give that file plus every journal record that had
// reached the disk: one of the states the change sequence passes through.
TEST_F(CrashTest, KillsAtRandomMomentsOfChangesAndSaveLoseNothing) {
    Entries start;
    for (int n = 0; n < 20000; n++) {
        start["entry-" + std::to_string(n)] = {std::string(40, static_cast<char>('a' + n % 26)),
                                               n + 1};
    }
    std::vector<Change> changes;
    for (int n = 0; n < 400; n++) {
        std::string key = "entry-" + std::to_string(n * 37 % 20000);
        if (n % 5 == 0) {
            changes.push_back({key, "", 0, true});
        } else {
            changes.push_back(
                {key, "changed-" + std::to_string(n) + std::string(60, 'x'), 100000 + n, false});
        }
    }
    const Entries finished = Applied(start, changes, changes.size());

    // One child: open, signal, change, close, signal; returns its pid and
    // the read end of the signal pipe.
    auto launch = [&](int* signals) -> pid_t {
        int fds[2];
        if (pipe(fds) != 0) {
            return -1;
        }
        FlushStreams();
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            Cofrin* v = new Cofrin(vault_.c_str());
            v->Open();
            ssize_t put = write(fds[1], "o", 1);
            for (const Change& c : changes) {
                c.ApplyTo(*v);
            }
            v->Close();
            put = write(fds[1], "d", 1);
            (void)put;
            _exit(0);
        }
        close(fds[1]);
        *signals = fds[0];
        return pid;
    };
    auto reset = [&] {
        WriteVault(start);
        std::filesystem::remove(vault_ + ".tmp");
    };

    // A run to the end tells how long the changes and the save take.
    reset();
    int signals = -1;
    pid_t pid = launch(&signals);
    ASSERT_GT(pid, 0);
    char c;
    ASSERT_EQ(read(signals, &c, 1), 1);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(read(signals, &c, 1), 1);
    auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    close(signals);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    bool ok = false;
    ASSERT_EQ(FileEntries(vault_, &ok), finished);

    std::mt19937 random(20261220);
    int inSave = 0, unsaved = 0;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        reset();
        pid = launch(&signals);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(read(signals, &c, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (span + span / 4 + 1)));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(signals);

        Entries onDisk = FileEntries(vault_, &ok);
        ASSERT_TRUE(ok) << "the vault file was torn";
        ASSERT_TRUE(onDisk == start || onDisk == finished)
            << "the vault file is neither old nor new";
        inSave += Exists(vault_ + ".tmp");
        Entries expected = onDisk;
        int records = ApplyJournal(ReadFile(journal_), &expected);
        if (onDisk == start) {
            unsaved++;
            ASSERT_EQ(expected, Applied(start, changes, static_cast<size_t>(records)));
        } else {
            ASSERT_EQ(expected, finished);
        }

        ASSERT_EQ(Reopened(vault_), expected);
    }
    RecordProperty("kills_with_a_partial_temporary_file", inSave);
    RecordProperty("kills_before_the_rename", unsaved);
}

// A crash between a save's rename and the journal's deletion leaves the
// journal beside a file that already holds its changes, and the next open
// replays it over them. That must change nothing: the journal has to describe
// every stamp a touch set, those of touches that created entries included,
// or the replayed prune would remove entries the save kept.
TEST_F(CrashTest, AJournalReplayedOverTheFileItWasSavedIntoChangesNothing) {
    Entries saved;
    {
        Cofrin v(vault_.c_str());
        v.Open();
        v.SetValue("kept", "p", 0);
        v.SetValue("touched", "t", 150);
        v.Touch("touched", 0);    // made permanent: survives the prune
        v.Touch("created", 500);  // created now, stamped out of the prune's reach
        v.Touch("pruned", 160);   // created inside the prune's range
        EXPECT_EQ(v.Prune(100, 200), 1u);
        v.Touch("late", 170);  // journaled at Close only
        saved = Snapshot(v);
        // Keep the journal as Close leaves it just before it would delete it:
        // a directory where the save's temporary file goes makes the save fail.
        std::filesystem::create_directory(vault_ + ".tmp");
    }
    std::filesystem::remove(vault_ + ".tmp");
    ASSERT_TRUE(std::filesystem::exists(journal_));
    std::string bytes = file::Header(static_cast<int32_t>(saved.size()));
    for (const auto& e : saved) {
        bytes += file::Record(e.first, e.second.first, e.second.second);
    }
    WriteFile(vault_, bytes);

    Cofrin v(vault_.c_str());
    v.Open();
    EXPECT_EQ(Snapshot(v), saved);
}

}  // namespace
}  // namespace vt
