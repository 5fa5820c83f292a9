#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "IntegerText.h"

namespace {

// The fast paths must be invisible: strtol's result for every text.
TEST(IntegerTextTest, EveryTextReadsAsStrtolReadsIt) {
    const char* const cases[] = {
        // plain numbers, up to and past the nine digits of the fast path
        "0",
        "7",
        "42",
        "12345",
        "999999999",
        "1000000000",
        "2147483647",
        "000000000000123",
        // signs
        "-0",
        "-5",
        "+5",
        "--5",
        "+-5",
        "-+5",
        "-",
        "+",
        "-999999999",
        "-1000000000",
        // white space before the number, and inside it
        " 5",
        "\t\n\v\f\r 7",
        " -5",
        " - 5",
        "- 5",
        " ",
        // overflow
        "2147483648",
        "-2147483648",
        "-2147483649",
        "99999999999999999999",
        "-99999999999999999999",
        "0000000000002147483648",
        // trailing text
        "12abc",
        "12 3",
        "1.5",
        "0x10",
        "7-",
        "123456789x",
        "1234567890x",
        "5\xff",
        // no number
        "",
        "abc",
        "x12",
        ".5",
        "\xff\x31",  // 0xff then '1'
        "\x80",
    };
    for (const char* text : cases) {
        EXPECT_EQ(TextToInteger(text), strtol(text, nullptr, 10)) << '"' << text << '"';
        EXPECT_EQ(TextToIntegerOfLength(text, strlen(text)), strtol(text, nullptr, 10))
            << '"' << text << '"';
    }
}

// Texts made of the bytes that matter to either path, in every mix.
TEST(IntegerTextTest, RandomTextsOfDigitsSignsAndSpacesReadAsStrtol) {
    const char alphabet[] = "0123456789999-+ \tx";
    std::mt19937 rng(16);
    std::uniform_int_distribution<size_t> length(0, 14);
    std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
    for (int n = 0; n < 200000; n++) {
        std::string text;
        for (size_t k = length(rng); k > 0; k--) {
            text += alphabet[pick(rng)];
        }
        ASSERT_EQ(TextToInteger(text.c_str()), strtol(text.c_str(), nullptr, 10))
            << '"' << text << '"';
        ASSERT_EQ(TextToIntegerOfLength(text.c_str(), text.size()),
                  strtol(text.c_str(), nullptr, 10))
            << '"' << text << '"';
    }
}

}  // namespace
