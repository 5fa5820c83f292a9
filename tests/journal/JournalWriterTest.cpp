#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "Journal.h"
#include "TestSupport.h"

namespace {

class JournalWriterTest : public TempDirTest {
protected:
    // The file a journal holds after Begin, `write` and End.
    std::string Journaled(const std::function<bool(Journal&)>& write) {
        Journal j(Path("v.journal").c_str());
        EXPECT_TRUE(j.Begin());
        EXPECT_TRUE(write(j));
        EXPECT_TRUE(j.End());
        return ReadFile(Path("v.journal"));
    }
};

// A uint16 length field: its two bytes, low first.
std::string LengthBytes16(size_t length) {
    return Bytes({static_cast<uint8_t>(length & 0xff), static_cast<uint8_t>(length >> 8)});
}

struct RecordCase {
    const char* name;
    std::function<bool(Journal&)> write;
    std::string bytes;
};

TEST_F(JournalWriterTest, RecordsHaveTheirByteLayout) {
    const RecordCase cases[] = {
        {"clear", [](Journal& j) { return j.Write_Clear(); }, Bytes({0x01})},
        {"prune 0..200", [](Journal& j) { return j.Write_Prune(0, 200); },
         Bytes({0x02, 0, 0, 0, 0, 0xc8, 0, 0, 0})},
        {"prune with negative bounds", [](Journal& j) { return j.Write_Prune(-1, -2); },
         Bytes({0x02, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff})},
        {"insert abc=xy @100", [](Journal& j) { return j.Write_Insert("abc", "xy", 100); },
         Bytes({0x03, 0x64, 0, 0, 0, 0x03, 'a', 'b', 'c', 0x02, 0x00, 'x', 'y'})},
        {"insert with empty value", [](Journal& j) { return j.Write_Insert("k", "", 0); },
         Bytes({0x03, 0, 0, 0, 0, 0x01, 'k', 0x00, 0x00})},
        {"insert with empty key", [](Journal& j) { return j.Write_Insert("", "v", 7); },
         Bytes({0x03, 7, 0, 0, 0, 0x00, 0x01, 0x00, 'v'})},
        {"insert with negative stamp", [](Journal& j) { return j.Write_Insert("a", "b", -1); },
         Bytes({0x03, 0xff, 0xff, 0xff, 0xff, 0x01, 'a', 0x01, 0x00, 'b'})},
        {"insert with lengths", [](Journal& j) { return j.Write_Insert("abcdef", 2, "xyz", 1, 5); },
         Bytes({0x03, 5, 0, 0, 0, 0x02, 'a', 'b', 0x01, 0x00, 'x'})},
        {"insert of a 256-byte value",
         [](Journal& j) { return j.Write_Insert("k", std::string(256, 'v').c_str(), 1); },
         Bytes({0x03, 1, 0, 0, 0, 0x01, 'k', 0x00, 0x01}) + std::string(256, 'v')},
        // A record of the buffer's size is built whole; one byte more is
        // written field by field. The bytes must not tell them apart.
        {"insert that fills the record buffer",
         [](Journal& j) {
             return j.Write_Insert("k", std::string(Journal::kRecordBuffer - 9, 'v').c_str(), 2);
         },
         Bytes({0x03, 2, 0, 0, 0, 0x01, 'k'}) + LengthBytes16(Journal::kRecordBuffer - 9) +
             std::string(Journal::kRecordBuffer - 9, 'v')},
        {"insert one byte longer than the record buffer",
         [](Journal& j) {
             return j.Write_Insert("k", std::string(Journal::kRecordBuffer - 8, 'v').c_str(), 2);
         },
         Bytes({0x03, 2, 0, 0, 0, 0x01, 'k'}) + LengthBytes16(Journal::kRecordBuffer - 8) +
             std::string(Journal::kRecordBuffer - 8, 'v')},
        {"remove abc", [](Journal& j) { return j.Write_Remove("abc"); },
         Bytes({0x04, 0x03, 'a', 'b', 'c'})},
        {"remove of the empty key", [](Journal& j) { return j.Write_Remove(""); },
         Bytes({0x04, 0x00})},
        {"remove with length", [](Journal& j) { return j.Write_Remove("abc", 1); },
         Bytes({0x04, 0x01, 'a'})},
        {"records back to back",
         [](Journal& j) { return j.Write_Clear() && j.Write_Remove("a") && j.Write_Clear(); },
         Bytes({0x01, 0x04, 0x01, 'a', 0x01})},
    };
    for (const RecordCase& c : cases) {
        EXPECT_EQ(Hex(Journaled(c.write)), Hex(c.bytes)) << c.name;
    }
}

// A length field that disagreed with the bytes after it would misread every
// later record, so an over-long string is cut to what its field holds.
TEST_F(JournalWriterTest, OverlongKeyAndValueAreCutToTheirFields) {
    const std::string longKey(300, 'k'), longValue(70000, 'v');
    const std::string key255(255, 'k'), value65535(65535, 'v');
    std::string bytes = Journaled([&](Journal& j) {
        return j.Write_Insert(longKey.c_str(), longValue.c_str(), 9) &&
               j.Write_Insert(longKey.c_str(), longKey.size(), longValue.c_str(), longValue.size(),
                              10) &&
               j.Write_Remove(longKey.c_str()) && j.Write_Remove(longKey.c_str(), longKey.size()) &&
               j.Write_Insert("after", "ok", 11);
    });

    const std::string insert9 =
        Bytes({0x03, 9, 0, 0, 0, 0xff}) + key255 + Bytes({0xff, 0xff}) + value65535;
    const std::string insert10 =
        Bytes({0x03, 10, 0, 0, 0, 0xff}) + key255 + Bytes({0xff, 0xff}) + value65535;
    const std::string remove = Bytes({0x04, 0xff}) + key255;
    EXPECT_TRUE(bytes == insert9 + insert10 + remove + remove + rec::Insert("after", "ok", 11))
        << "file of " << bytes.size() << " bytes";

    // Replay reads the same records back, aligned to the end.
    WriteFile(Path("r.journal"), insert9 + insert10 + rec::Insert("after", "ok", 11));
    VaultMap map;
    int64_t valid = 0;
    EXPECT_EQ(Journal(Path("r.journal").c_str()).Replay(&map, &valid), 3);
    EXPECT_EQ(Snapshot(map), (Entries{{key255, {value65535, 10}}, {"after", {"ok", 11}}}));
    EXPECT_EQ(valid, static_cast<int64_t>(ReadFile(Path("r.journal")).size()));
}

// The records stay in the stdio buffer: a change costs no disk access of its
// own. They reach the file at End.
TEST_F(JournalWriterTest, RecordsAreNotFlushedOneByOne) {
    Journal j(Path("v.journal").c_str());
    ASSERT_TRUE(j.Begin());
    ASSERT_TRUE(j.Write_Insert("abc", "xy", 100));
    ASSERT_TRUE(j.Write_Clear());
    EXPECT_EQ(ReadFile(Path("v.journal")).size(), 0u);
    j.End();
    EXPECT_EQ(ReadFile(Path("v.journal")).size(), 14u);
}

struct NoStreamCase {
    const char* name;
    std::function<bool(Journal&)> write;
};

// Without a stream there is nowhere to write: nothing is written and the
// writers say so, before Begin, after End and after a Begin that failed.
TEST_F(JournalWriterTest, WritersWithoutAStreamWriteNothingAndFail) {
    const NoStreamCase writers[] = {
        {"clear", [](Journal& j) { return j.Write_Clear(); }},
        {"prune", [](Journal& j) { return j.Write_Prune(0, 1); }},
        {"insert", [](Journal& j) { return j.Write_Insert("k", "v", 1); }},
        {"insert with lengths", [](Journal& j) { return j.Write_Insert("k", 1, "v", 1, 1); }},
        {"remove", [](Journal& j) { return j.Write_Remove("k"); }},
        {"remove with length", [](Journal& j) { return j.Write_Remove("k", 1); }},
    };
    for (const NoStreamCase& w : writers) {
        Journal never(Path("never.journal").c_str());
        EXPECT_FALSE(w.write(never)) << w.name << " before Begin";
        EXPECT_FALSE(Exists(Path("never.journal"))) << w.name;

        Journal ended(Path("ended.journal").c_str());
        ASSERT_TRUE(ended.Begin());
        ASSERT_TRUE(ended.Write_Clear());
        ended.End();
        EXPECT_FALSE(w.write(ended)) << w.name << " after End";
        ended.End();
        EXPECT_EQ(Hex(ReadFile(Path("ended.journal"))), "01") << w.name;

        Journal failed(Path("missing-dir/x.journal").c_str());
        EXPECT_FALSE(failed.Begin());
        EXPECT_FALSE(w.write(failed)) << w.name << " after a failed Begin";
    }
}

}  // namespace

namespace {

// Writes to regular files beyond `bytes` fail (EFBIG) while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    struct rlimit saved_;
};

// A write that fails part-way must not leave a record behind that replay
// would misread, nor let later records follow it: the journal stops at the
// first failed record and its file replays exactly the records written whole.
// Both ways of writing a record: built whole in the buffer (short values)
// and field by field (values too long for it).
TEST_F(JournalWriterTest, AFailedRecordEndsJournalingAndLeavesWholeRecords) {
    for (size_t valueLength : {size_t{100}, Journal::kRecordBuffer + 500}) {
        SCOPED_TRACE("values of " + std::to_string(valueLength) + " bytes");
        Journal j(Path("v.journal").c_str());
        ASSERT_TRUE(j.Begin());
        int written = 0;
        {
            FileSizeLimit limit(10000);
            const std::string value(valueLength, 'v');
            while (j.Write_Insert(("key" + std::to_string(written)).c_str(), value.c_str(), 1)) {
                written++;
                ASSERT_LT(written, 1000) << "the size limit never failed a write";
            }
            EXPECT_FALSE(j.Write_Clear()) << "a broken journal takes no more records";
        }
        // The limit is gone: closing may now write out what the stream still
        // holds, the failed record's first fields included.
        j.End();
        EXPECT_TRUE(j.LostRecords()) << "the vault's close must know the journal lost one";

        // What is on disk is the start of the records written whole: replay
        // meets nothing but those, up to at most a tail cut short.
        VaultMap map;
        int64_t valid = -1;
        int ops = Journal(Path("v.journal").c_str()).Replay(&map, &valid);
        EXPECT_GT(ops, 0);
        EXPECT_LE(ops, written);
        EXPECT_LE(valid, static_cast<int64_t>(ReadFile(Path("v.journal")).size()));
        EXPECT_EQ(map.elements(), static_cast<size_t>(ops));
        for (int n = 0; n < ops; n++) {
            EXPECT_TRUE(map.find(("key" + std::to_string(n)).c_str()).found()) << n;
        }

        // Begin starts a healthy journal again.
        ASSERT_TRUE(j.Begin());
        EXPECT_FALSE(j.LostRecords());
        EXPECT_TRUE(j.Write_Clear());
        j.End();
        EXPECT_FALSE(j.LostRecords());
        EXPECT_EQ(Hex(ReadFile(Path("v.journal"))), "01");
    }
}

// Records that wait in the stream's buffer are lost as surely when End cannot
// write them out; the close must learn that too.
TEST_F(JournalWriterTest, RecordsThatEndCannotWriteOutAreLost) {
    Journal j(Path("v.journal").c_str());
    ASSERT_TRUE(j.Begin());
    EXPECT_TRUE(j.Write_Insert("a", "1", 1));
    EXPECT_TRUE(j.Write_Insert("b", "2", 2));
    EXPECT_FALSE(j.LostRecords()) << "nothing has reached the file yet, nor failed to";
    {
        FileSizeLimit limit(4);
        j.End();
    }
    EXPECT_TRUE(j.LostRecords());
    ASSERT_TRUE(j.Resume(0));
    EXPECT_FALSE(j.LostRecords()) << "a journal resumed starts whole";
    j.End();
}

}  // namespace
