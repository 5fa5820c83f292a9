// The vault file's record reader: where each record starts, where and in
// which field reading stops, and that it reads no further.

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VaultFileReader.h"
#include "VaultTestSupport.h"

namespace {

using namespace vt;

// Runs the vault file reader over byte strings held in memory and checks what it reports. ReadAll
// drives it in the required order, the header first and then Next until it returns false, and
// gathers the records and the reader's final state into one result. The table test compares that
// result with hand-computed stop positions. The last two tests step the reader by hand, to see
// what it leaves in a reused record and where it leaves the stream.
struct ReadResult {
    VaultError error;
    VaultFileField field;
    long failedAt;
    std::vector<long> offsets;
    std::vector<std::string> keys;  // as stored, NULs kept
    std::vector<std::string> values;
    long offset;  // bytes consumed
};

ReadResult ReadAll(const std::string& bytes) {
    // The "rb" mode only reads, so casting away const changes nothing; the stream reads the
    // string's own memory, which must outlive it.
    FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    // fmemopen may refuse a size of zero, so /dev/null serves as the empty file.
    if (bytes.empty()) {
        fp = fopen("/dev/null", "rb");
    }
    ReadResult r{};
    VaultFileReader reader(fp);
    r.error = reader.ReadHeader();
    VaultFileRecord rec;
    while (reader.Next(&rec)) {
        r.offsets.push_back(rec.offset);
        // Copied by length before the next call to Next, which reuses the buffer; a NUL inside a
        // key or value survives.
        r.keys.emplace_back(rec.key, rec.keyLength);
        r.values.emplace_back(rec.value, rec.valueLength);
    }
    // A header failure is kept as the result. After a good header, Error tells a finished count
    // from a record cut short, since Next returns false for both.
    if (r.error == Vault_Ok) {
        r.error = reader.Error();
    }
    r.field = reader.FailedField();
    r.failedAt = reader.FailedAt();
    r.offset = reader.Offset();
    fclose(fp);
    return r;
}

struct StopCase {
    const char* name;
    std::string bytes;
    VaultError error;
    VaultFileField field;
    // Where the failing field starts, not where the bytes ran out. With the key cut after two of
    // its three bytes, the file ends at 19 but this is 10 + 4 + 1 + 2 = 17.
    long failedAt;
    size_t records;
};

TEST(VaultFileReader, StopsWhereTheFileGoesWrong) {
    std::string one = file::Record("abc", "xyz", 7);  // 13 bytes
    const StopCase cases[] = {
        {"empty file", "", Vault_Read, VaultField_Magic, 0, 0},
        {"three bytes", Bytes({0x52, 0x46, 0x4f}), Vault_Read, VaultField_Magic, 0, 0},
        {"other magic", Bytes({0x52, 0x46, 0x4f, 0x64, 0, 2}), Vault_BadFile, VaultField_Magic, 0,
         0},
        {"magic only", file::Header(0).substr(0, 4), Vault_Read, VaultField_Version, 4, 0},
        {"version 1", file::Header(0).substr(0, 4) + Bytes({0, 1}) + Le32(0), Vault_OldFile,
         VaultField_Version, 4, 0},
        {"half a count", file::Header(1).substr(0, 8), Vault_Read, VaultField_Count, 6, 0},
        {"count 3, two records", file::Header(3) + one + one, Vault_Read, VaultField_Stamp, 36, 2},
        {"cut in the stamp", file::Header(1) + one.substr(0, 2), Vault_Read, VaultField_Stamp, 10,
         0},
        {"cut in the key length", file::Header(1) + one.substr(0, 4), Vault_Read,
         VaultField_KeyLength, 14, 0},
        {"cut in the value length", file::Header(1) + one.substr(0, 6), Vault_Read,
         VaultField_ValueLength, 15, 0},
        {"cut in the key", file::Header(1) + one.substr(0, 9), Vault_Read, VaultField_Key, 17, 0},
        {"cut in the value", file::Header(1) + one.substr(0, 12), Vault_Read, VaultField_Value, 20,
         0},
        {"count 2, three records", file::Header(2) + one + one + one, Vault_Ok, VaultField_None, 0,
         2},
        {"count 0, records after", file::Header(0) + one, Vault_Ok, VaultField_None, 0, 0},
        {"count -1, records after", file::Header(-1) + one, Vault_Ok, VaultField_None, 0, 0},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = ReadAll(c.bytes);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.field, c.field);
        // A successful read has no failing position, so the table's 0 is not compared.
        if (c.error != Vault_Ok) {
            EXPECT_EQ(r.failedAt, c.failedAt);
        }
        EXPECT_EQ(r.offsets.size(), c.records);
    }
}

TEST(VaultFileReader, GivesEachRecordsOffsetAndStoredBytes) {
    // Fits the two-byte length but is above 32767, so a length read as signed would show.
    std::string big(40000, 'v');
    std::string bytes = file::Header(4) + file::Record("a", "1", 1) +
                        file::Record(std::string("k\0y", 3), std::string("v\0w", 3), 2) +
                        file::Record("big", big, 3) + file::Record("", "", 0) + "tail";
    ReadResult r = ReadAll(bytes);
    EXPECT_EQ(r.error, Vault_Ok);
    // The header takes 10 bytes and each record 7 plus its key and value: 10 + 9 = 19, 19 + 13 =
    // 32, and the big record puts the empty one at 40042.
    EXPECT_EQ(r.offsets, (std::vector<long>{10, 19, 32, 32 + 7 + 3 + 40000}));
    EXPECT_EQ(r.keys, (std::vector<std::string>{"a", std::string("k\0y", 3), "big", ""}));
    EXPECT_EQ(r.values, (std::vector<std::string>{"1", std::string("v\0w", 3), big, ""}));
    // Stops after the counted records: the tail is not read.
    EXPECT_EQ(r.offset, static_cast<long>(bytes.size() - 4));
}

TEST(VaultFileReader, AShortRecordAfterALongOneKeepsItsOwnBytes) {
    // The value buffer is reused across records; a record must see only its
    // own bytes, and each string ends right after them.
    std::string bytes = file::Header(3) + file::Record("k1", std::string(300, 'x'), 1) +
                        file::Record("k2", "ab", 2) + file::Record("k3", "", 3);
    FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    VaultFileReader reader(fp);
    ASSERT_EQ(reader.ReadHeader(), Vault_Ok);
    VaultFileRecord rec;
    ASSERT_TRUE(reader.Next(&rec));
    ASSERT_TRUE(reader.Next(&rec));
    EXPECT_STREQ(rec.value, "ab");
    EXPECT_EQ(rec.stamp, 2);
    ASSERT_TRUE(reader.Next(&rec));
    EXPECT_STREQ(rec.value, "");
    EXPECT_STREQ(rec.key, "k3");
    // The count of 3 is used up, so this is a normal end and Error stays Vault_Ok.
    EXPECT_FALSE(reader.Next(&rec));
    EXPECT_EQ(reader.Error(), Vault_Ok);
    EXPECT_EQ(reader.RecordsRead(), 3);
    fclose(fp);
}

TEST(VaultFileReader, ReadsNothingBeforeOrAfterAFailedHeader) {
    // Only the magic is wrong; the version, count and record after it are valid, so a reader that
    // went on would find a record.
    std::string bytes = Bytes({0, 0, 0, 0}) + file::Header(1).substr(4) + file::Record("a", "b", 1);
    FILE* fp = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    VaultFileReader reader(fp);
    VaultFileRecord rec;
    EXPECT_FALSE(reader.Next(&rec));  // before the header
    EXPECT_EQ(reader.ReadHeader(), Vault_BadFile);
    EXPECT_FALSE(reader.Next(&rec));
    EXPECT_EQ(reader.Offset(), 4);
    // The stream itself stands just past the magic, so Offset agrees with what was really
    // consumed.
    EXPECT_EQ(ftell(fp), 4);
    fclose(fp);
}

}  // namespace
