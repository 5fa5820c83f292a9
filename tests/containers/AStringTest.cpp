// AString: the empty string owns no storage and reads as ""; copies own their
// bytes; moves hand storage over and leave the source empty.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>

#include "AString.h"
#include "ArrayAllocCounter.h"

namespace {

// Both counts become signed before the subtraction, so a net release shows as a negative number
// instead of wrapping.
class AStringStorage : public ::testing::Test {
protected:
    // Blocks taken (positive) or released (negative) since the test began.
    long held() const { return static_cast<long>(LiveStringBlocks()) - static_cast<long>(base_); }
    // GoogleTest builds a new fixture for each test, so blocks that were already held cancel out
    // of held().
    size_t base_ = LiveStringBlocks();
};

// A null chars() ends this helper but not the calling test, since ASSERT_NE returns only from the
// function it stands in.
void ExpectEmpty(const AString& s) {
    EXPECT_EQ(s.length(), 0u);
    EXPECT_TRUE(s.empty());
    ASSERT_NE(s.chars(), nullptr);
    EXPECT_STREQ(s.chars(), "");
}

TEST_F(AStringStorage, EmptyStringsOwnNothing) {
    AString byDefault;
    AString fromNull(static_cast<const char*>(nullptr));
    AString fromEmpty("");
    AString fromZeroLength("abc", 0);
    ExpectEmpty(byDefault);
    ExpectEmpty(fromNull);
    ExpectEmpty(fromEmpty);
    ExpectEmpty(fromZeroLength);
    EXPECT_EQ(held(), 0);
}

TEST_F(AStringStorage, FromCStringCopiesTheBytes) {
    char source[] = "value";
    AString s(source);
    EXPECT_EQ(held(), 1);
    EXPECT_EQ(s.length(), 5u);
    EXPECT_STREQ(s.chars(), "value");
    EXPECT_NE(s.chars(), source);
    // Changing the source afterwards would show through if the string still shared any of its
    // bytes.
    source[0] = 'X';
    EXPECT_STREQ(s.chars(), "value");
}

TEST_F(AStringStorage, CopyConstructionOwnsItsOwnBytes) {
    AString a("a\0b", 3);  // the length, not a NUL, bounds the bytes
    AString b(a);
    EXPECT_EQ(held(), 2);
    EXPECT_NE(a.chars(), b.chars());
    ASSERT_EQ(b.length(), 3u);
    // Four bytes cover the three copied and the terminator; a string comparison would stop after
    // the 'a'.
    EXPECT_EQ(memcmp(b.chars(), "a\0b", 4), 0);  // NUL-terminated after the bytes

    AString empty;
    AString copyOfEmpty(empty);
    ExpectEmpty(copyOfEmpty);
    EXPECT_EQ(held(), 2);
}

TEST_F(AStringStorage, CopyAssignmentReplacesAndReleases) {
    AString target("old contents");
    AString source("new");
    // Two blocks are held before and after; keeping the old one as well would make three.
    target = source;
    EXPECT_EQ(held(), 2) << "the old storage is released";
    EXPECT_STREQ(target.chars(), "new");
    EXPECT_EQ(target.length(), 3u);
    EXPECT_NE(target.chars(), source.chars());

    target = AString();
    ExpectEmpty(target);
    EXPECT_EQ(held(), 1) << "assigning the empty string releases the storage";

    // Self-assignment: releasing the storage before copying from it would lose "new".
    AString& alias = source;
    source = alias;
    EXPECT_STREQ(source.chars(), "new");
    EXPECT_EQ(held(), 1);
}

TEST_F(AStringStorage, MoveHandsTheStorageOver) {
    AString source("moved");
    // Taken before the move, because the source reads as "" afterwards; equal addresses tell a
    // handover from a copy with the same text.
    const char* bytes = source.chars();
    AString target(std::move(source));
    EXPECT_EQ(target.chars(), bytes);
    EXPECT_EQ(target.length(), 5u);
    ExpectEmpty(source);
    EXPECT_EQ(held(), 1);

    AString other("other");
    // Two blocks are held here, "moved" and "other", and only the first may remain.
    other = std::move(target);
    EXPECT_EQ(other.chars(), bytes);
    ExpectEmpty(target);
    EXPECT_EQ(held(), 1) << "the target's old storage is released";
}

TEST_F(AStringStorage, AssignOfZeroBytesEmptiesTheString) {
    AString s("something");
    s.assign("ignored", 0);
    ExpectEmpty(s);
    EXPECT_EQ(held(), 0);
}

TEST_F(AStringStorage, DestructionReleases) {
    {
        // The inner scope runs both destructors before the final count is read.
        AString s("x");
        AString t(s);
        EXPECT_EQ(held(), 2);
    }
    EXPECT_EQ(held(), 0);
}

}  // namespace
