// The key hash: known vectors, the agreement of the bounded and unbounded
// look-up keys, and keys whose hashes are equal.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "MapView.h"
#include "VaultMap.h"

using mapview::AddKey;
using mapview::SlotOf;

namespace {

struct HashCase {
    const char* key;
    uint32_t hash;
};

void PrintTo(const HashCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.key);
}

const HashCase kHashCases[] = {
    {"", 0x2},  // 0 is the free-slot state, so it becomes 2
    {"a", 0xF3051F19},
    {"abc", 0x96E4D0D2},
    {"\xC3\xA9", 0x1F485DF6},  // bytes taken as signed; unsigned would give 0xB6B69DF6
    {"K762(", 0x2},            // the sum before the fixup is 0, as for the empty key
    {"$'q'Vf", 0x3},           // the sum before the fixup is 1, the removed-slot state
};

class HashVector : public ::testing::TestWithParam<HashCase> {};

TEST_P(HashVector, MatchesKnownValueAndIsStoredInTheSlot) {
    const HashCase& c = GetParam();
    CharsAndLength key(c.key);
    EXPECT_EQ(key.hash(), c.hash);
    EXPECT_EQ(key.length(), strlen(c.key));

    // A fresh 16-slot map puts the key at its home slot and keeps the hash there.
    VaultMap map;
    ASSERT_TRUE(AddKey(map, c.key));
    EXPECT_EQ(SlotOf(map, c.key), static_cast<int>(c.hash & 15));
    EXPECT_EQ(map.table().slotHash(c.hash & 15), c.hash);
}

INSTANTIATE_TEST_SUITE_P(Keys, HashVector, ::testing::ValuesIn(kHashCases));

struct BoundedCase {
    const char* str;
    size_t max;
    const char* cut;  // the key the bounded look-up stands for
};

void PrintTo(const BoundedCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.str) << " cut at " << c.max;
}

const BoundedCase kBoundedCases[] = {
    {"abcdef", 0, ""},
    {"abcdef", 1, "a"},
    {"abcdef", 3, "abc"},
    {"abcdef", 6, "abcdef"},
    {"abcdef", 7, "abcdef"},
    {"abc", 1000, "abc"},
    {"", 5, ""},
    {"\xC3\xA9xyz", 2, "\xC3\xA9"},
    {"\xC3\xA9xyz", 1, "\xC3"},
};

class BoundedKey : public ::testing::TestWithParam<BoundedCase> {};

TEST_P(BoundedKey, AgreesWithTheUnboundedKeyOfTheCutString) {
    const BoundedCase& c = GetParam();
    CharsAndLength bounded(c.str, c.max);
    CharsAndLength whole(c.cut);
    EXPECT_EQ(bounded.length(), whole.length());
    EXPECT_EQ(bounded.hash(), whole.hash());

    // The bounded key finds, and adds, exactly the cut string.
    VaultMap map;
    ArrayInfo info;
    info.stamp = 7;
    ASSERT_TRUE(map.replace(whole, info));
    VaultMap::Result r = map.find(bounded);
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r->stamp, 7);

    VaultMap other;
    VaultMap::Insert i = other.findForAdd(bounded);
    ASSERT_FALSE(i.found());
    ASSERT_TRUE(other.add(i, bounded));
    EXPECT_TRUE(other.find(c.cut).found());
    EXPECT_EQ(i->key().length(), strlen(c.cut));
}

INSTANTIATE_TEST_SUITE_P(Cuts, BoundedKey, ::testing::ValuesIn(kBoundedCases));

// Keys whose full hashes are equal must still be told apart: first by length
// ("" and "K762(" both hash to 2), then by bytes (two four-byte keys).
struct CollidingPair {
    const char* a;
    const char* b;
};

void PrintTo(const CollidingPair& p, std::ostream* os) {
    *os << ::testing::PrintToString(p.a) << " and " << ::testing::PrintToString(p.b);
}

class EqualHashes : public ::testing::TestWithParam<CollidingPair> {};

TEST_P(EqualHashes, AreDistinctKeys) {
    const CollidingPair& p = GetParam();
    ASSERT_EQ(CharsAndLength(p.a).hash(), CharsAndLength(p.b).hash());

    VaultMap map;
    ArrayInfo ia, ib;
    ia.value = AString("A");
    ib.value = AString("B");
    ASSERT_TRUE(map.replace(p.a, ia));
    EXPECT_FALSE(map.find(p.b).found());
    ASSERT_TRUE(map.replace(p.b, ib));
    EXPECT_EQ(map.elements(), 2u);
    EXPECT_STREQ(map.find(p.a)->value().chars(), "A");
    EXPECT_STREQ(map.find(p.b)->value().chars(), "B");

    EXPECT_TRUE(map.remove(p.a));
    EXPECT_FALSE(map.find(p.a).found());
    EXPECT_STREQ(map.find(p.b)->value().chars(), "B");
}

INSTANTIATE_TEST_SUITE_P(Pairs, EqualHashes,
                         ::testing::Values(CollidingPair{"", "K762("},
                                           CollidingPair{"!!!`", "B\"B!"}));

TEST(KeyCompare, IsCaseSensitive) {
    VaultMap map;
    ASSERT_TRUE(AddKey(map, "Player"));
    EXPECT_FALSE(map.find("player").found());
    EXPECT_FALSE(map.find("PLAYER").found());
    EXPECT_TRUE(map.find("Player").found());
}

}  // namespace
