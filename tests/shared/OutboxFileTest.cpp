// The outbox file's tail: records written into the mapping come out of the
// file whole and in order, across windows and across a kill; where space
// cannot be reserved the file is written instead, with nothing between the
// bytes mapped and the bytes written; and a record whose later bytes a
// power cut left as zeros ends the reading.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "LogCapture.h"
#include "OutboxFile.h"
#include "OutboxRecord.h"
#include "SharedFile.h"
#include "TempDirTest.h"

namespace {

const size_t kWindow = OutboxFile::kWindowBytes;

// Record i: a set of key "k<i>" to a value whose length cycles through
// 0..999, so that records end at every offset of a window sooner or later.
std::string RecordBytes(uint64_t i) {
    std::string key = "k" + std::to_string(i);
    std::string value(i * 37 % 1000, static_cast<char>('a' + i % 26));
    OutboxRecord r = {'s',        i + 1,      0x100 + i,    7,           0,
                      key.data(), key.size(), value.data(), value.size()};
    std::string bytes(r.size(), '\0');
    WriteOutboxRecord(&bytes[0], r);
    return bytes;
}

// The records the bytes hold, read as the module reads the file: up to the
// first that is cut short or has a zero code.
std::vector<std::string> Records(const std::string& bytes, size_t from) {
    std::vector<std::string> out;
    OutboxRecord r;
    for (size_t at = from, size;
         (size = ReadOutboxRecord(bytes.data() + at, bytes.size() - at, &r)); at += size) {
        out.push_back(bytes.substr(at, size));
    }
    return out;
}

// Appends `bytes` as the module does: in the window's room when it fits,
// else across into the next window.
bool Append(OutboxFile& file, const std::string& bytes) {
    char* at = file.Room(bytes.size());
    if (!at) {
        return file.Put(bytes.data(), bytes.size());
    }
    memcpy(at, bytes.data(), bytes.size());
    file.Commit(bytes.size());
    return true;
}

class OutboxFileTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path_ = Path("v.shared");
        head_ = "CFSHARE1 and the rest of a header";
        fb::WriteFile(path_, head_);
    }
    void TearDown() override {
        if (limited_) {
            setrlimit(RLIMIT_FSIZE, &old_);
            signal(SIGXFSZ, SIG_DFL);
        }
        TempDirTest::TearDown();
    }
    // No file may grow past `bytes` from now on (a disk that is full there):
    // reservations beyond fail with EFBIG.
    void LimitFileSize(rlim_t bytes) {
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        limited_ = true;
    }

    // A child process that opens the file mapped (exit 2 when it cannot),
    // runs `write` on it and exits 0; its process id.
    pid_t StartWriter(const std::function<void(OutboxFile&)>& write) {
        pid_t child = fork();
        if (child == 0) {
            OutboxFile file;
            if (!file.Open(path_.c_str()) || !file.Mapped()) {
                _exit(2);
            }
            write(file);
            _exit(0);
        }
        return child;
    }

    std::string path_;
    std::string head_;
    bool limited_ = false;
    struct rlimit old_;
};

TEST_F(OutboxFileTest, RecordsAcrossWindowsComeBackWholeAndTheFileIsCutToThem) {
    OutboxFile file;
    ASSERT_TRUE(file.Open(path_.c_str()));
    ASSERT_TRUE(file.Mapped());
    std::string want = head_;
    for (uint64_t i = 0; want.size() < 3 * kWindow + kWindow / 2; i++) {
        std::string r = RecordBytes(i);
        ASSERT_TRUE(Append(file, r)) << "record " << i;
        want += r;
        if (i % 50 == 0) {
            file.Prepare();
        }
    }
    EXPECT_EQ(file.Length(), want.size());
    ASSERT_TRUE(file.Close());
    std::string got = fb::ReadFile(path_);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(OutboxFileTest, AKilledWriterLeavesItsRecordsAndThenZerosThatEndThem) {
    std::string want;
    uint64_t count = 0;
    for (; want.size() < kWindow + 1000; count++) {
        want += RecordBytes(count);
    }
    pid_t child = StartWriter([count](OutboxFile& file) {
        for (uint64_t i = 0; i < count; i++) {
            Append(file, RecordBytes(i));
            file.Prepare();
        }
        raise(SIGKILL);
    });
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::string got = fb::ReadFile(path_);
    // The reserved rest is there, zeros; the records read up to it.
    ASSERT_GT(got.size(), head_.size() + want.size());
    EXPECT_EQ(got.substr(0, head_.size()), head_);
    std::vector<std::string> records = Records(got, head_.size());
    ASSERT_EQ(records.size(), count);
    EXPECT_TRUE(got.compare(head_.size(), want.size(), want) == 0);
    EXPECT_EQ(got.find_first_not_of('\0', head_.size() + want.size()), std::string::npos);
}

// Kills a writer that puts runs of whole records (as the module puts what
// its queue holds) at random moments, mostly inside a copy: what the file
// holds then reads as whole records in order, never a record whose code
// byte is there before the rest of it.
TEST_F(OutboxFileTest, AWriterKilledInsideAPutLeavesOnlyWholeRecords) {
    std::string run;
    uint64_t perRun = 0;
    for (; run.size() < 256 * 1024; perRun++) {
        run += RecordBytes(perRun);
    }
    const int kRuns = 24;
    std::mt19937 random(20261221);
    for (int round = 0; round < 30; round++) {
        fb::WriteFile(path_, head_);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = StartWriter([&](OutboxFile& file) {
            if (write(ready[1], "r", 1) != 1) {
                _exit(3);
            }
            for (int i = 0; i < kRuns; i++) {
                if (!file.Put(run.data(), run.size())) {
                    _exit(4);
                }
                file.Prepare();
            }
        });
        ASSERT_GE(child, 0);
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << status;
        std::string got = fb::ReadFile(path_);
        std::vector<std::string> records = Records(got, head_.size());
        for (size_t i = 0; i < records.size(); i++) {
            ASSERT_TRUE(records[i] == RecordBytes(i % perRun))
                << "round " << round << ": record " << i << " of " << records.size();
        }
    }
}

TEST_F(OutboxFileTest, WithoutRoomToReserveTheFileIsWrittenAndSaysSoOnce) {
    LogCapture log;
    LimitFileSize(64 * 1024);
    OutboxFile file;
    ASSERT_TRUE(file.Open(path_.c_str()));
    EXPECT_FALSE(file.Mapped());
    std::string want = head_;
    for (uint64_t i = 0; i < 20; i++) {
        std::string r = RecordBytes(i);
        ASSERT_FALSE(file.Put(r.data(), r.size()));
        struct iovec part = {&r[0], r.size()};
        ASSERT_TRUE(file.Write(&part, 1));
        want += r;
    }
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(fb::ReadFile(path_) == want);
    EXPECT_EQ(log.Count({"outbox file", "cannot be reserved"}), 1u) << log.Text();
}

TEST_F(OutboxFileTest, WhenTheNextWindowCannotBeReservedWritesFollowTheMappedRecords) {
    LogCapture log;
    OutboxFile file;
    ASSERT_TRUE(file.Open(path_.c_str()));
    ASSERT_TRUE(file.Mapped());
    LimitFileSize(kWindow + 4096);
    std::string want = head_;
    bool fellBack = false;
    for (uint64_t i = 0; want.size() < kWindow + 2000; i++) {
        std::string r = RecordBytes(i);
        if (!fellBack && Append(file, r)) {
            want += r;
            continue;
        }
        fellBack = true;
        // Not for the mapping any more, and not in the file: written.
        EXPECT_FALSE(file.Mapped());
        EXPECT_EQ(file.Length(), want.size());
        struct iovec part = {&r[0], r.size()};
        ASSERT_TRUE(file.Write(&part, 1));
        want += r;
    }
    ASSERT_TRUE(fellBack);
    ASSERT_TRUE(file.Close());
    std::string got = fb::ReadFile(path_);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(log.Count({"outbox file", "cannot be reserved"}), 1u) << log.Text();
}

// After a power cut, the last record may have only some of its bytes on the
// disk, the rest reading as the reserved zeros: the reading ends before it.
TEST_F(OutboxFileTest, ARecordWithZerosWhereItsBytesWereEndsTheReading) {
    const std::string whole = RecordBytes(0) + RecordBytes(1);
    const std::string next = RecordBytes(2);
    // Where a power cut may leave the next record: its key, its value, or
    // all but its code byte as zeros.
    const struct {
        const char* what;
        size_t from, to;
    } cuts[] = {
        {"its value", OutboxRecord::kHeader + 2, next.size()},
        {"its key and value", OutboxRecord::kHeader, next.size()},
        {"all but its code", 1, next.size()},
    };
    for (const auto& cut : cuts) {
        std::string torn = next;
        std::fill(torn.begin() + cut.from, torn.begin() + cut.to, '\0');
        SharedFileState state;
        state.id = 1;
        VersionMap versions;
        std::string records = whole + torn + std::string(4096, '\0');
        ASSERT_TRUE(WriteSharedFile(path_.c_str(), state, versions, nullptr, records.data(),
                                    records.size()));
        ByteBuffer read;
        VersionMap readVersions;
        ASSERT_TRUE(ReadSharedFile(path_.c_str(), &state, &readVersions, nullptr, &read));
        EXPECT_TRUE(std::string(read.data(), read.length()) == whole) << cut.what;
    }
}

}  // namespace
