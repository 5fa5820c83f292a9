/*
 * Checks BinaryWriter and BinaryReader separately against literal bytes, so a mistake shared by
 * both cannot cancel out as it would in a round trip. Write tests run a callback on a fresh file
 * and compare what is on disk after the close. Read tests put chosen bytes in a file and pull
 * typed values from it in order. The wrappers work on a FILE* that the test opens and closes; the
 * fixture keeps one read stream open at a time.
 */
#include <string.h>

#include <functional>

#include "Binary.h"
#include "TestSupport.h"

namespace {

class BinaryTest : public TempDirTest {
protected:
    // The bytes `write` leaves in a new file.
    std::string Written(const std::function<bool(BinaryWriter&)>& write) {
        std::string path = Path("out.bin");
        FILE* fp = fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // so compiles only in a void function.
        EXPECT_NE(fp, nullptr);
        BinaryWriter w(fp);
        EXPECT_TRUE(write(w));
        // The close flushes stdio's buffer; reading the file before it could miss bytes already
        // written.
        fclose(fp);
        return ReadFile(path);
    }

    // A stream reading `bytes`; it stays open until the next call or the end
    // of the test.
    FILE* Reading(const std::string& bytes) {
        // A reader made on the previous stream is unusable from here on, so a test must finish
        // with one reader before it calls Reading again.
        if (fp_) {
            fclose(fp_);
        }
        std::string path = Path("in.bin");
        WriteFile(path, bytes);
        fp_ = fopen(path.c_str(), "rb");
        EXPECT_NE(fp_, nullptr);
        return fp_;
    }

    void TearDown() override {
        if (fp_) {
            fclose(fp_);
        }
        TempDirTest::TearDown();
    }

    // Null until the first call to Reading; the fixture owns it and closes it.
    FILE* fp_ = nullptr;
};

struct WriteCase {
    const char* name;
    std::function<bool(BinaryWriter&)> write;
    std::string bytes;
};

TEST_F(BinaryTest, WritesLittleEndianTwosComplementBytes) {
    // Negative values and values with the top bit set show the sign handling: -2 is 0xfffffffe,
    // stored low byte first as fe ff ff ff, and 200 is the single byte c8. 0x0200 starts with a
    // zero byte, which must be written like any other.
    const WriteCase cases[] = {
        {"Int32 -2", [](BinaryWriter& w) { return w.WriteInt32(-2); },
         Bytes({0xfe, 0xff, 0xff, 0xff})},
        {"UInt32 0x01020304", [](BinaryWriter& w) { return w.WriteUInt32(0x01020304); },
         Bytes({4, 3, 2, 1})},
        {"UInt16 0x0200", [](BinaryWriter& w) { return w.WriteUInt16(0x0200); },
         Bytes({0x00, 0x02})},
        {"Int16 -1", [](BinaryWriter& w) { return w.WriteInt16(-1); }, Bytes({0xff, 0xff})},
        {"UInt8 200", [](BinaryWriter& w) { return w.WriteUInt8(200); }, Bytes({0xc8})},
        {"Int8 -128", [](BinaryWriter& w) { return w.WriteInt8(-128); }, Bytes({0x80})},
        {"Chars prefix", [](BinaryWriter& w) { return w.WriteChars("abc", 2); }, "ab"},
        {"Chars with NUL", [](BinaryWriter& w) { return w.WriteChars("a\0b", 3); },
         std::string("a\0b", 3)},
        {"fields back to back",
         [](BinaryWriter& w) {
             // The fields take 1 + 4 + 2 + 2 = 9 bytes with no padding between them. The && chain
             // stops at the first write that fails.
             return w.WriteUInt8(3) && w.WriteInt32(100) && w.WriteUInt16(2) &&
                    w.WriteChars("xy", 2);
         },
         Bytes({3, 100, 0, 0, 0, 2, 0, 'x', 'y'})},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(Hex(Written(c.write)), Hex(c.bytes)) << c.name;
    }
}

TEST_F(BinaryTest, ReadsTheValuesBack) {
    // Sixteen bytes, consumed in the order of the reads below: 4 + 4 + 2 + 2 + 1 + 1 + 2. The
    // first two fields hold the same bytes, so only the type read makes one -2 and the other
    // 0xfffffffe.
    BinaryReader r(Reading(Bytes({0xfe, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0x00, 0x02, 0xff,
                                  0xff, 0xc8, 0x80, 'h', 'i'})));
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint8_t u8 = 0;
    int8_t i8 = 0;
    // One element more than is read; the third dash shows whether ReadChars writes past the
    // requested length.
    char chars[3] = {'-', '-', '-'};
    // The reads are fatal on failure because each one starts where the last ended, so later values
    // would mean nothing.
    ASSERT_TRUE(r.ReadInt32(i32));
    ASSERT_TRUE(r.ReadUInt32(u32));
    ASSERT_TRUE(r.ReadUInt16(u16));
    ASSERT_TRUE(r.ReadInt16(i16));
    ASSERT_TRUE(r.ReadUInt8(u8));
    ASSERT_TRUE(r.ReadInt8(i8));
    ASSERT_TRUE(r.ReadChars(chars, 2));
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 0xfffffffeu);
    EXPECT_EQ(u16, 0x0200);
    EXPECT_EQ(i16, -1);
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(i8, -128);
    EXPECT_EQ(std::string(chars, 3), "hi-") << "no terminator is added";
    EXPECT_FALSE(r.ReadUInt8(u8)) << "the end of the data";
}

TEST_F(BinaryTest, ShortReadsFailAndSoDoesEveryReadAfterThem) {
    uint32_t u32;
    uint16_t u16;
    uint8_t u8;
    char buf[8];
    // Three bytes are one too few for a 32-bit value. They are used up by the failed attempt, so
    // even a one-byte read finds nothing afterwards.
    BinaryReader three(Reading(Bytes({1, 2, 3})));
    EXPECT_FALSE(three.ReadUInt32(u32));
    EXPECT_FALSE(three.ReadUInt8(u8)) << "the short read consumed what was left";

    BinaryReader four(Reading("abcd"));
    EXPECT_FALSE(four.ReadChars(buf, 5));

    BinaryReader one(Reading(Bytes({7})));
    EXPECT_FALSE(one.ReadUInt16(u16));

    BinaryReader none(Reading(""));
    EXPECT_FALSE(none.ReadUInt8(u8));
}

// A zero-length run must not reach the stream at all: the empty value of a
// journal record relies on it. Streams opened the wrong way round show it,
// since any call on them fails.
TEST_F(BinaryTest, ZeroLengthRunsTouchNeitherStreamNorBuffer) {
    std::string path = Path("f.bin");
    WriteFile(path, "data");

    FILE* readOnly = fopen(path.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    BinaryWriter w(readOnly);
    EXPECT_TRUE(w.WriteChars(nullptr, 0));
    // Must come before the real write below, which sets the stream's error flag.
    EXPECT_EQ(ferror(readOnly), 0);
    EXPECT_FALSE(w.WriteChars("x", 1)) << "a real write on this stream fails";
    fclose(readOnly);

    // Append mode keeps the file's contents and does not permit reading.
    FILE* writeOnly = fopen(path.c_str(), "ab");
    ASSERT_NE(writeOnly, nullptr);
    BinaryReader r(writeOnly);
    char buf[2] = {'-', '-'};
    EXPECT_TRUE(r.ReadChars(buf, 0));
    EXPECT_EQ(ferror(writeOnly), 0);
    EXPECT_EQ(std::string(buf, 2), "--");
    EXPECT_FALSE(r.ReadChars(buf, 1)) << "a real read on this stream fails";
    fclose(writeOnly);
}

TEST_F(BinaryTest, WriteErrorsFail) {
    std::string path = Path("f.bin");
    WriteFile(path, "");
    FILE* readOnly = fopen(path.c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    BinaryWriter w(readOnly);
    // Both a multi-byte and a single-byte write must report the failure.
    EXPECT_FALSE(w.WriteUInt32(1));
    EXPECT_FALSE(w.WriteUInt8(1));
    fclose(readOnly);
}

TEST_F(BinaryTest, SetFilePtrRebindsTheWriter) {
    std::string a = Path("a.bin"), b = Path("b.bin");
    FILE* fa = fopen(a.c_str(), "wb");
    FILE* fb = fopen(b.c_str(), "wb");
    ASSERT_TRUE(fa && fb);
    BinaryWriter w;
    w.SetFilePtr(fa);
    EXPECT_TRUE(w.WriteUInt8('a'));
    // Rebinding does not close the first stream; the test still closes both. The 'a' may sit in
    // the first stream's buffer until then, so the files are compared after both closes.
    w.SetFilePtr(fb);
    EXPECT_TRUE(w.WriteUInt8('b'));
    fclose(fa);
    fclose(fb);
    EXPECT_EQ(ReadFile(a), "a");
    EXPECT_EQ(ReadFile(b), "b");
}

}  // namespace
