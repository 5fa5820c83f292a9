// The look-up key's one pass (length, bound and hash read a word at a time)
// against a plain byte-at-a-time reference: every length around the key
// bound, every start alignment, signed high bytes, and strings that end
// right before an unreadable page.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "stringhashmap.h"

namespace {

struct Walked {
    size_t length;
    uint32_t hash;
};

// The key as its definition states it, one byte at a time.
Walked Reference(const char* s, size_t max) {
    uint32_t h = 0;
    size_t n = 0;
    for (; n < max && s[n]; n++) {
        h = h * 65599u +
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[n])));
    }
    h *= 0x9E3779B9u;
    return {n, h < 2 ? h + 2 : h};
}

// Compares both constructors with the reference; `max` of SIZE_MAX is the
// unbounded one.
void ExpectAgrees(const char* s, size_t max) {
    SCOPED_TRACE(testing::Message()
                 << "start % 4 = " << (reinterpret_cast<uintptr_t>(s) & 3) << ", max " << max);
    Walked want = Reference(s, max);
    CharsAndLength got = max == SIZE_MAX ? CharsAndLength(s) : CharsAndLength(s, max);
    EXPECT_EQ(got.length(), want.length);
    EXPECT_EQ(got.hash(), want.hash);
    EXPECT_EQ(got.str(), s);
}

// Bounds around the word steps and the vault's key bound, plus those just
// around the string's own length.
std::vector<size_t> BoundsFor(size_t length) {
    std::vector<size_t> bounds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 254, 255, 256, SIZE_MAX};
    for (size_t d = 0; d <= 4; d++) {
        bounds.push_back(length + d);
        if (length >= d) {
            bounds.push_back(length - d);
        }
    }
    return bounds;
}

// Bytes the zero-byte test could mistake for a NUL, or take with the wrong
// sign: 0x01 and 0x80 sit at its edges, the rest are high (negative) bytes
// and plain ASCII.
const unsigned char kPattern[] = {0x01, 0x80, 0xFF, 0x7F, 'a', 0xC3, 0xA9, 0x81, 0xFE, 0x02, 'Z'};

void Fill(char* p, size_t n, size_t phase) {
    for (size_t i = 0; i < n; i++) {
        p[i] = static_cast<char>(kPattern[(i + phase) % sizeof kPattern]);
    }
}

TEST(KeyWalk, AgreesWithTheReferenceForEveryLengthStartAndBound) {
    const size_t kLongest = 300;
    alignas(16) char buf[kLongest + 32];
    for (size_t start = 0; start < 4; start++) {
        for (size_t length = 0; length <= kLongest; length++) {
            // The NUL at `length`, readable non-NUL bytes after it.
            Fill(buf, sizeof buf, length);
            char* s = buf + start;
            s[length] = '\0';
            for (size_t max : BoundsFor(length)) {
                ExpectAgrees(s, max);
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

// A string whose terminator, or whose bound, is the last readable byte: the
// pass must not touch the page after it (a read there faults).
class PageEnd : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        base_ = static_cast<char*>(m);
        ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        end_ = base_ + page_;
    }
    void TearDown() override {
        if (base_) {
            munmap(base_, 2 * page_);
        }
    }
    size_t page_ = 0;
    char* base_ = nullptr;
    char* end_ = nullptr;  // the first unreadable byte
};

TEST_F(PageEnd, TerminatorOnTheLastReadableByte) {
    for (size_t length = 0; length <= 300; length++) {
        Fill(base_, page_, length);
        char* s = end_ - 1 - length;
        s[length] = '\0';
        for (size_t max : {size_t{255}, SIZE_MAX, length, length + 1}) {
            ExpectAgrees(s, max);
        }
    }
}

TEST_F(PageEnd, BoundOnTheLastReadableByte) {
    // No NUL anywhere on the page: only the bound ends the key.
    Fill(base_, page_, 0);
    for (size_t max = 0; max <= 300; max++) {
        ExpectAgrees(end_ - max, max);
    }
}

}  // namespace
