// SafeSprintf cuts its output to the buffer, always terminates it, and
// returns the number of characters it stored.
#include <gtest/gtest.h>

#include <string.h>

#include "SafeSprintf.h"

namespace {

struct SprintfCase {
    size_t maxlength;
    const char* expected;  // null: the buffer is not touched at all
    size_t result;
};

void PrintTo(const SprintfCase& c, std::ostream* os) {
    *os << "maxlength " << c.maxlength;
}

const SprintfCase kCases[] = {
    {0, nullptr, 0}, {1, "", 0}, {3, "he", 2}, {5, "hell", 4}, {6, "hello", 5}, {100, "hello", 5},
};

class SafeSprintfHello : public ::testing::TestWithParam<SprintfCase> {};

TEST_P(SafeSprintfHello, StoresAtMostMaxlengthMinusOneBytesAndANul) {
    const SprintfCase& c = GetParam();
    char buffer[128];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(SafeSprintf(buffer, c.maxlength, "%s", "hello"), c.result);
    if (c.expected) {
        EXPECT_STREQ(buffer, c.expected);
    }
    for (size_t i = c.maxlength; i < sizeof(buffer); i++) {
        ASSERT_EQ(buffer[i], '#') << "byte " << i << " lies outside the buffer's size";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SafeSprintfHello, ::testing::ValuesIn(kCases));

}  // namespace
