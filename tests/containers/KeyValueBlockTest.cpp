// One block for a key and its value: both read back as they were given, in
// the short form and in the long one, and a new value keeps the key and the
// owner's flags.
#include "KeyValueBlock.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string Text(const BlockString& s) {
    return std::string(s.chars(), s.length());
}

struct LengthCase {
    size_t key;
    size_t value;
};

TEST(KeyValueBlockTest, KeysAndValuesOfEveryLengthReadBackWithTheirTerminators) {
    // Around the widths of the short form's length fields (8 and 16 bits).
    const LengthCase cases[] = {{0, 0},       {1, 0},   {0, 1},     {19, 5},     {255, 0},
                                {255, 65535}, {256, 0}, {0, 65536}, {300, 70000}};
    for (const LengthCase& c : cases) {
        const std::string key(c.key, 'k'), value(c.value, 'v');
        size_t live = StringBlocks::LiveBlocks();
        {
            KeyValueBlock b(key.data(), key.size(), value.data(), value.size());
            EXPECT_EQ(Text(b.key()), key) << c.key << "/" << c.value;
            EXPECT_EQ(Text(b.value()), value) << c.key << "/" << c.value;
            EXPECT_EQ(b.key().chars()[c.key], '\0');
            EXPECT_EQ(b.value().chars()[c.value], '\0');
            EXPECT_EQ(b.flags(), 0);
            bool longForm = c.key > 255 || c.value > 65535;
            EXPECT_EQ(b.blockBytes(), (longForm ? 12u : 4u) + c.key + 1 + c.value + 1);
        }
        EXPECT_EQ(StringBlocks::LiveBlocks(), live) << "the block went back";
    }
}

// Short strings are copied in overlapping words, not byte by byte: every
// byte must land in its place at each length around the word and chunk
// edges, and nothing after the string may be written.
TEST(KeyValueBlockTest, EveryByteOfAShortKeyAndValueLandsInItsPlace) {
    std::string source;
    for (int i = 0; i < 80; i++) {
        source.push_back(static_cast<char>('!' + i));
    }
    for (size_t keyLength = 0; keyLength <= 40; keyLength++) {
        for (size_t valueLength : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8},
                                   size_t{9}, size_t{17}, size_t{32}, size_t{33}}) {
            const std::string key = source.substr(0, keyLength);
            const std::string value = source.substr(keyLength, valueLength);
            KeyValueBlock b(key.data(), key.size(), value.data(), value.size(), 0x03);
            ASSERT_EQ(Text(b.key()), key) << keyLength << "/" << valueLength;
            ASSERT_EQ(Text(b.value()), value) << keyLength << "/" << valueLength;
            ASSERT_EQ(b.key().chars()[keyLength], '\0');
            ASSERT_EQ(b.value().chars()[valueLength], '\0');
            ASSERT_EQ(b.flags(), 0x03);
        }
    }
}

TEST(KeyValueBlockTest, ANewValueKeepsTheKeyAndTheOwnersFlags) {
    const std::string key(40, 'k');
    KeyValueBlock b(key.data(), key.size(), "old", 3, 0x05);
    EXPECT_EQ(b.flags(), 0x05);
    for (size_t length : {size_t{0}, size_t{7}, size_t{65535}, size_t{65536}, size_t{2}}) {
        const std::string value(length, 'n');
        b.setValue(value.data(), value.size());
        EXPECT_EQ(Text(b.key()), key) << length;
        EXPECT_EQ(Text(b.value()), value) << length;
        EXPECT_EQ(b.flags(), 0x05) << length;
    }
    // Its own value, which lies in the block being replaced.
    b.setValue(b.value().chars(), 1);
    EXPECT_EQ(Text(b.value()), "n");
    b.setFlags(0);
    EXPECT_EQ(b.flags(), 0);
    EXPECT_EQ(Text(b.key()), key);
}

}  // namespace
