// How far a record has travelled when its writer returns, in each sync mode,
// and how a journal that cannot be written says so: once.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "Journal.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

class JournalSyncTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path_ = Path("v.journal");
    }

    // The file's size as any other reader sees it: what reached the kernel.
    long OnDisk() const {
        struct stat st;
        return stat(path_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }

    std::string path_;
};

long long MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(JournalSyncTest, EachModeTakesARecordAsFarAsItPromises) {
    struct Case {
        JournalSync sync;
        int outAfterFirst, outAfterSecond;  // records the kernel has
    } const cases[] = {
        {JournalSync_Buffered, 0, 0},
        // No flush for 100 ms before the first record: it goes out at once;
        // the second, right behind it, waits in the buffer.
        {JournalSync_Interval, 1, 1},
        {JournalSync_Write, 1, 2},
        {JournalSync_Fsync, 1, 2},
    };
    const std::string record = rec::Insert("k", "v", 1);
    const long size = static_cast<long>(record.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(JournalSyncName(c.sync));
        Journal j(path_.c_str());
        j.SetSync(c.sync);
        ASSERT_TRUE(j.Begin());
        long long start = MonotonicMs();
        ASSERT_TRUE(j.Write_Insert("k", "v", 1));
        EXPECT_EQ(OnDisk(), c.outAfterFirst * size);
        ASSERT_TRUE(j.Write_Insert("k", "v", 1));
        if (c.sync != JournalSync_Interval || MonotonicMs() - start < 90) {
            EXPECT_EQ(OnDisk(), c.outAfterSecond * size);
        }
        j.End();
        EXPECT_EQ(Hex(ReadFile(path_)), Hex(record + record));
    }
}

// A record that finds nothing waiting goes out when the last flush a record
// made is 100 ms old; one behind a waiting record waits with it for the
// frame's Flush.
TEST_F(JournalSyncTest, IntervalFlushesTheFirstRecordAfterAQuietSpellAndLeavesTheRestToFlush) {
    const long size = static_cast<long>(rec::Remove("a").size());
    Journal j(path_.c_str());
    j.SetSync(JournalSync_Interval);
    ASSERT_TRUE(j.Begin());
    ASSERT_TRUE(j.Write_Remove("a"));
    EXPECT_EQ(OnDisk(), size);
    usleep(150 * 1000);
    ASSERT_TRUE(j.Write_Remove("b"));
    EXPECT_EQ(OnDisk(), 2 * size);
    EXPECT_FALSE(j.HasWaiting());
    ASSERT_TRUE(j.Write_Remove("c"));
    EXPECT_TRUE(j.HasWaiting());
    usleep(150 * 1000);
    ASSERT_TRUE(j.Write_Remove("d"));
    EXPECT_EQ(OnDisk(), 2 * size);
    ASSERT_TRUE(j.Flush());
    EXPECT_FALSE(j.HasWaiting());
    EXPECT_EQ(OnDisk(), 4 * size);
    // That flush was not a record's: the next record, 300 ms after the last
    // record's flush, goes out at once.
    ASSERT_TRUE(j.Write_Remove("e"));
    EXPECT_EQ(OnDisk(), 5 * size);
    j.End();
}

// /dev/full takes the bytes into the stream and refuses each write to the
// kernel with ENOSPC: in every mode one record fails, sooner or later.
TEST_F(JournalSyncTest, AJournalThatCannotBeWrittenLogsOnceNotOncePerRecord) {
    for (JournalSync sync :
         {JournalSync_Buffered, JournalSync_Interval, JournalSync_Write, JournalSync_Fsync}) {
        SCOPED_TRACE(JournalSyncName(sync));
        LogCapture log;
        Journal j("/dev/full");
        j.SetSync(sync);
        ASSERT_TRUE(j.Begin());
        int refused = 0;
        for (int n = 0; n < 1000; n++) {
            refused += !j.Write_Insert("key", "value", n);
        }
        j.End();
        EXPECT_GT(refused, 0);
        EXPECT_EQ(log.lines().size(), 1u) << log.Text();
        EXPECT_EQ(log.Count({"/dev/full", "No space left on device"}), 1u) << log.Text();
    }
}

TEST(JournalSyncNames, EveryModeHasItsWordAndAnythingElseIsTheDefault) {
    struct Case {
        const char* name;
        JournalSync sync;
        bool known;
    } const cases[] = {
        {"buffered", JournalSync_Buffered, true}, {"interval", JournalSync_Interval, true},
        {"write", JournalSync_Write, true},       {"fsync", JournalSync_Fsync, true},
        {"", JournalSync_Interval, false},        {"Write", JournalSync_Interval, false},
        {"fsync ", JournalSync_Interval, false},  {nullptr, JournalSync_Interval, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        bool known = !c.known;
        EXPECT_EQ(JournalSyncNamed(c.name, &known), c.sync);
        EXPECT_EQ(known, c.known);
        if (c.known) {
            EXPECT_STREQ(JournalSyncName(c.sync), c.name);
        }
    }
}

}  // namespace
