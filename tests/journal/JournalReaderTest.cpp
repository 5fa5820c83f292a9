// The journal's record reader: the decoded records with their offsets, and
// where and why it stops, for a journal cut at every byte.

#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JournalReader.h"
#include "TestSupport.h"

namespace {

// An empty buffer goes through /dev/null, since fmemopen may reject size 0. The memory stream
// reads the string's own storage, so `bytes` must outlive the stream; the mode is read-only, so
// the const_cast leads to no write.
FILE* Open(const std::string& bytes) {
    return bytes.empty() ? fopen("/dev/null", "rb")
                         : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

// What a full pass over a journal produced. Keys and values are copied after each successful Next,
// so the tests need not follow the pointers kept in `records`.
struct Decoded {
    std::vector<JournalRecord> records;
    std::vector<std::string> keys, values;
    // Also holds what the final, failing Next filled in: the start and code of the record it
    // stopped at.
    JournalRecord last;
    JournalStop stop;
    JournalField field;
    long tornAt;
    long offset;
};

Decoded DecodeAll(const std::string& bytes) {
    FILE* fp = Open(bytes);
    Decoded d{};
    JournalReader reader(fp);
    while (reader.Next(&d.last)) {
        d.records.push_back(d.last);
        // Built from pointer and length, so a NUL inside a key is kept.
        d.keys.emplace_back(d.last.key, d.last.keyLength);
        d.values.emplace_back(d.last.value, d.last.valueLength);
    }
    d.stop = reader.Stop();
    d.field = reader.TornField();
    d.tornAt = reader.TornAt();
    d.offset = reader.Offset();
    fclose(fp);
    return d;
}

TEST(JournalReader, DecodesEveryRecordWithItsOffsets) {
    // Record sizes are 8 + 3 + 2 = 13, 9, 1, 2 + 3 = 5 and 8, which give the offsets below. Each
    // end is the next start, and the last one is the total of 36.
    std::string bytes = rec::Insert("abc", "xy", 100) + rec::Prune(-1, -2) + rec::Clear() +
                        rec::Remove(std::string("a\0b", 3)) + rec::Insert("", "", 0);
    Decoded d = DecodeAll(bytes);
    ASSERT_EQ(d.records.size(), 5u);
    EXPECT_EQ(d.stop, JournalStop_End);
    const long starts[] = {0, 13, 22, 23, 28};
    const long ends[] = {13, 22, 23, 28, 36};
    const uint8_t codes[] = {3, 2, 1, 4, 3};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(d.records[i].start, starts[i]) << i;
        EXPECT_EQ(d.records[i].end, ends[i]) << i;
        EXPECT_EQ(d.records[i].code, codes[i]) << i;
    }
    EXPECT_EQ(d.records[0].stamp, 100);
    EXPECT_EQ(d.keys[0], "abc");
    EXPECT_EQ(d.values[0], "xy");
    EXPECT_EQ(d.records[1].pruneStart, -1);
    EXPECT_EQ(d.records[1].pruneEnd, -2);
    EXPECT_EQ(d.keys[3], std::string("a\0b", 3));  // stored bytes, NUL kept
    EXPECT_EQ(d.keys[4], "");
    EXPECT_EQ(d.offset, 36);
}

// `code` belongs to the cut record, and `tornAt` is the file offset where its incomplete operand
// begins, not where the data runs out.
struct TornCase {
    const char* name;
    std::string bytes;
    uint8_t code;
    JournalField field;
    long tornAt;
};

TEST(JournalReader, NamesTheOperandACutRecordEndsIn) {
    std::string ins = rec::Insert("key", "value", 5);  // 3 + 4 + 1 + 3 + 2 + 5
    std::string before = rec::Clear();
    // The clear shifts the cut record to offset 1, so the insert's stamp is at 2, key length at 6,
    // key at 7, value length at 10 and value at 12. In the value case 15 of 18 bytes remain: four
    // of the value's five are there, yet the reported offset is still 12. An operand missing
    // altogether is reported the same way, as in the stamp case.
    const TornCase cases[] = {
        {"prune start", before + rec::Prune(1, 2).substr(0, 3), 2, JournalField_PruneStart, 2},
        {"prune end", before + rec::Prune(1, 2).substr(0, 7), 2, JournalField_PruneEnd, 6},
        {"insert stamp", before + ins.substr(0, 1), 3, JournalField_Stamp, 2},
        {"insert key length", before + ins.substr(0, 5), 3, JournalField_KeyLength, 6},
        {"insert key", before + ins.substr(0, 8), 3, JournalField_Key, 7},
        {"insert value length", before + ins.substr(0, 10), 3, JournalField_ValueLength, 10},
        {"insert value", before + ins.substr(0, 15), 3, JournalField_Value, 12},
        {"remove key length", before + rec::Remove("k").substr(0, 1), 4, JournalField_KeyLength, 2},
        {"remove key", before + rec::Remove("kk").substr(0, 3), 4, JournalField_Key, 3},
    };
    for (const TornCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeAll(c.bytes);
        ASSERT_EQ(d.records.size(), 1u);  // the clear before it
        EXPECT_EQ(d.stop, JournalStop_Torn);
        EXPECT_EQ(d.last.code, c.code);
        EXPECT_EQ(d.last.start, 1);
        EXPECT_EQ(d.field, c.field);
        EXPECT_EQ(d.tornAt, c.tornAt);
    }
}

TEST(JournalReader, StopsAtAnUnknownCodeWithoutReadingOn) {
    for (int code : {0x00, 0x05, 0x07, 0xff}) {
        SCOPED_TRACE(code);
        // The records before the code take 1 + 3 bytes, so it sits at offset 4. The clear after it
        // is valid and would be decoded if the reader went on.
        std::string bytes = rec::Clear() + rec::Remove("a") + Bytes({code}) + rec::Clear();
        FILE* fp = Open(bytes);
        JournalReader reader(fp);
        JournalRecord r;
        ASSERT_TRUE(reader.Next(&r));
        ASSERT_TRUE(reader.Next(&r));
        EXPECT_FALSE(reader.Next(&r));
        EXPECT_EQ(reader.Stop(), JournalStop_Unknown);
        // A failing Next still fills in the code and the start, which lets a caller say what
        // stopped it.
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.start, 4);
        EXPECT_EQ(ftell(fp), 5);  // the code byte, and nothing after it
        // The stop is permanent, although the next byte on the stream is a valid clear.
        EXPECT_FALSE(reader.Next(&r));
        fclose(fp);
    }
}

TEST(JournalReader, AJournalCutAtEveryByteYieldsItsCompleteRecords) {
    // The records end at 10, 19, 20, 23 and 531. Key length 200 needs an unsigned byte, and value
    // length 300 needs both bytes of its field.
    std::vector<std::string> records = {
        rec::Insert("a", "1", 100), rec::Prune(0, 50), rec::Clear(), rec::Remove("a"),
        rec::Insert(std::string(200, 'k'), std::string(300, 'v'), -1)};
    std::string bytes;
    std::vector<size_t> ends;
    for (const std::string& r : records) {
        bytes += r;
        ends.push_back(bytes.size());
    }
    // Runs from the empty file up to and including the whole journal.
    for (size_t cut = 0; cut <= bytes.size(); cut++) {
        SCOPED_TRACE(cut);
        Decoded d = DecodeAll(bytes.substr(0, cut));
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= cut) {
            complete++;
        }
        ASSERT_EQ(d.records.size(), complete);
        // A cut between records looks like a normal end. A cut at 19 gives two records and End; a
        // cut at 15 gives one record and Torn, with the stopped record starting at 10.
        bool atBoundary = cut == 0 || (complete > 0 && ends[complete - 1] == cut);
        EXPECT_EQ(d.stop, atBoundary ? JournalStop_End : JournalStop_Torn);
        if (!atBoundary) {
            EXPECT_EQ(d.last.start, static_cast<long>(complete ? ends[complete - 1] : 0));
        }
    }
}

// A read that fails is no end of the file: bytes after it were never read.
TEST(JournalReader, TellsAFailedReadFromTheEndOfTheFile) {
    // A directory opens as a stream, and its first read fails.
    FILE* fp = fopen("/", "rb");
    ASSERT_NE(fp, nullptr);
    JournalReader reader(fp);
    JournalRecord r;
    EXPECT_FALSE(reader.Next(&r));
    // The reader must tell this apart from Torn and End, and it keeps the errno value for the
    // caller.
    EXPECT_EQ(reader.Stop(), JournalStop_ReadFailed);
    EXPECT_EQ(reader.ReadError(), EISDIR);
    EXPECT_EQ(r.start, 0);
    EXPECT_FALSE(JournalReadToTheEnd(reader.Stop()));
    fclose(fp);
}

}  // namespace
