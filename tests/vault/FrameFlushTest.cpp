// The default sync mode between records: a frame flushes what has waited the
// interval, a touched stamp reaches the journal before the next record or
// with that flush, and a vault leaves the flush queue when nothing waits.
// Frames are called with chosen times, so nothing here waits for a clock.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "CoarseClock.h"
#include "JournalFlushQueue.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

class FrameFlushTest : public VaultDirTest {
protected:
    void SetUp() override {
        VaultDirTest::SetUp();
        ASSERT_EQ(WaitingVaults(), 0);
        vault = Opened(vault_);
        // The first record after the open goes out at once: everything after
        // it, within the interval, waits.
        start = CoarseMonotonicNow();
        vault->SetValue("k", "v", 5);
        ASSERT_EQ(OnDisk(journal_), rec::Insert("k", "v", 5));
    }
    void TearDown() override {
        vault.reset();
        EXPECT_EQ(WaitingVaults(), 0);
        VaultDirTest::TearDown();
    }

    static std::unique_ptr<Cofrin> Opened(const std::string& path) {
        std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
        EXPECT_TRUE(v->Open());
        return v;
    }

    // What the kernel has of a journal, as a reader or a crash would find
    // it: no stdio buffer of this process is flushed.
    static std::string OnDisk(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            return "(none)";
        }
        return ReadFile(path).substr(0, static_cast<size_t>(st.st_size));
    }

    // A frame that comes before anything can have waited the interval, and
    // one long after.
    void EarlyFrame() const { FlushDueJournals(start + kIntervalFlushNs - 1); }
    static void LateFrame() { FlushDueJournals(CoarseMonotonicNow() + kIntervalFlushNs); }

    std::unique_ptr<Cofrin> vault;
    int64_t start = 0;
};

TEST_F(FrameFlushTest, ARecordThatWaitsGoesOutWithTheFirstFrameAfterTheInterval) {
    vault->SetValue("a", "1", 6);
    vault->Remove("k");
    EXPECT_EQ(WaitingVaults(), 1);
    EarlyFrame();
    EXPECT_EQ(OnDisk(journal_), rec::Insert("k", "v", 5));
    LateFrame();
    EXPECT_EQ(OnDisk(journal_),
              rec::Insert("k", "v", 5) + rec::Insert("a", "1", 6) + rec::Remove("k"));
    EXPECT_EQ(WaitingVaults(), 0);
    // Nothing waits: the next frame writes nothing.
    LateFrame();
    EXPECT_EQ(OnDisk(journal_).size(), ReadFile(journal_).size());
}

TEST_F(FrameFlushTest, ATouchAloneIsJournaledOnceByTheFlushWithTheStampItHasThen) {
    vault->Touch("k", 100);
    vault->Touch("k", 200);
    EXPECT_EQ(WaitingVaults(), 1);
    EarlyFrame();
    EXPECT_EQ(OnDisk(journal_), rec::Insert("k", "v", 5));
    LateFrame();
    EXPECT_EQ(OnDisk(journal_), rec::Insert("k", "v", 5) + rec::Insert("k", "v", 200));
    EXPECT_EQ(WaitingVaults(), 0);
    // Touched again after the flush: remembered anew.
    vault->Touch("k", 300);
    LateFrame();
    EXPECT_EQ(OnDisk(journal_),
              rec::Insert("k", "v", 5) + rec::Insert("k", "v", 200) + rec::Insert("k", "v", 300));
}

// Whatever record comes next, the touched stamps go before it, as the entries
// stand before it: a replay of any part of the journal is a state the vault
// held.
TEST_F(FrameFlushTest, TouchedStampsGoBeforeTheNextRecordOfAnyKind) {
    struct Case {
        const char* next;
        std::function<void(Cofrin&)> change;
        std::string record;
    } const cases[] = {
        {"set of another key", [](Cofrin& v) { v.SetValue("o", "x", 7); },
         rec::Insert("o", "x", 7)},
        {"set of the key", [](Cofrin& v) { v.SetValue("k", "w", 0); }, rec::Insert("k", "w", 0)},
        {"remove of the key", [](Cofrin& v) { v.Remove("k"); }, rec::Remove("k")},
        {"prune", [](Cofrin& v) { v.Prune(1, 2); }, rec::Prune(1, 2)},
        {"clear", [](Cofrin& v) { v.Clear(); }, rec::Clear()},
        {"touch creating a key", [](Cofrin& v) { v.Touch("new", 9); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        vault->SetValue("k", "v", 5);
        FlushStreams();
        size_t before = ReadFile(journal_).size();
        vault->Touch("k", 100);
        vault->Touch("k", 101);
        c.change(*vault);
        FlushStreams();
        std::string written = ReadFile(journal_).substr(before);
        std::string touched = rec::Insert("k", "v", 101);
        ASSERT_GE(written.size(), touched.size());
        EXPECT_EQ(Hex(written.substr(0, touched.size())), Hex(touched));
        if (!c.record.empty()) {
            EXPECT_EQ(Hex(written.substr(touched.size())), Hex(c.record));
        }
        LateFrame();
    }
}

TEST_F(FrameFlushTest, BufferedModeLeavesTouchesForThePruneAndCloseAndNeverQueues) {
    vault->SetJournalSync(JournalSync_Buffered);
    vault->Touch("k", 100);
    vault->SetValue("o", "x", 7);
    EXPECT_EQ(WaitingVaults(), 0);
    LateFrame();
    FlushStreams();
    EXPECT_EQ(Hex(ReadFile(journal_)), Hex(rec::Insert("k", "v", 5) + rec::Insert("o", "x", 7)));
}

TEST_F(FrameFlushTest, LeavingTheIntervalModeWritesOutWhatWaited) {
    vault->Touch("k", 100);
    vault->SetValue("a", "1", 6);
    vault->Touch("a", 7);
    vault->SetJournalSync(JournalSync_Write);
    EXPECT_EQ(WaitingVaults(), 0);
    EXPECT_EQ(OnDisk(journal_), rec::Insert("k", "v", 5) + rec::Insert("k", "v", 100) +
                                    rec::Insert("a", "1", 6) + rec::Insert("a", "1", 7));
}

// A frame starts at the oldest waiter and stops at the first that has not
// waited the interval: the vaults that changed later are left for later.
TEST_F(FrameFlushTest, AFrameFlushesTheVaultsThatWaitedLongEnoughOldestFirst) {
    std::vector<std::unique_ptr<Cofrin>> others;
    for (int i = 0; i < 3; i++) {
        others.push_back(Opened(Path("v" + std::to_string(i) + ".vault")));
        others.back()->SetValue("first", "out at once", 1);
    }
    others[0]->SetValue("a", "1", 6);
    vault->SetValue("b", "2", 6);
    int64_t firstWaited = CoarseMonotonicNow();
    // Past a tick of the coarse clock: the next vault waits since later.
    while (CoarseMonotonicNow() == firstWaited) {
        usleep(1000);
    }
    others[1]->SetValue("c", "3", 6);
    EXPECT_EQ(WaitingVaults(), 3);
    FlushDueJournals(firstWaited + kIntervalFlushNs);
    EXPECT_EQ(WaitingVaults(), 1);
    EXPECT_EQ(OnDisk(Path("v0.journal")),
              rec::Insert("first", "out at once", 1) + rec::Insert("a", "1", 6));
    EXPECT_EQ(OnDisk(Path("v1.journal")), rec::Insert("first", "out at once", 1));
    LateFrame();
    EXPECT_EQ(WaitingVaults(), 0);
    // Closed or destroyed, a waiting vault leaves the queue.
    others[2]->SetValue("d", "4", 6);
    vault->SetValue("e", "5", 6);
    EXPECT_EQ(WaitingVaults(), 2);
    others[2]->Close();
    EXPECT_EQ(WaitingVaults(), 1);
    vault.reset();
    EXPECT_EQ(WaitingVaults(), 0);
}

}  // namespace
}  // namespace vt
