#ifndef COFRIN_CONTAINERS_ASTRING_H
#define COFRIN_CONTAINERS_ASTRING_H

#include <stddef.h>
#include <string.h>

#include "ByteMovable.h"
#include "StringBlocks.h"

// An owned byte string. The empty string owns no storage (chars_ is null) and
// reads as ""; any other string owns one block from StringBlocks that holds
// its length, its bytes and a NUL:
//
//     [size_t length][length bytes][NUL]
//                    ^ chars_
//
// Keeping the length in the block makes the string one pointer wide, so the
// slot of a map keyed by AStrings stays small. Whoever reads the length is
// about to read the bytes beside it.
class AString {
public:
    // Its one field points at a block it owns, never into itself.
    static constexpr bool kByteMovable = true;

    AString() : chars_(nullptr) {}
    explicit AString(const char* str) : chars_(nullptr) {
        if (str) {
            assign(str, strlen(str));
        }
    }
    AString(const char* str, size_t length) : chars_(nullptr) { assign(str, length); }
    AString(const AString& other) : chars_(nullptr) { assign(other.chars_, other.length()); }
    AString(AString&& other) : chars_(other.chars_) { other.chars_ = nullptr; }
    ~AString() { release(chars_); }

    AString& operator=(const AString& other) {
        if (this != &other) {
            assign(other.chars_, other.length());
        }
        return *this;
    }
    AString& operator=(AString&& other) {
        if (this != &other) {
            release(chars_);
            chars_ = other.chars_;
            other.chars_ = nullptr;
        }
        return *this;
    }

    // Replaces the contents by the first `length` bytes of `str` (which the
    // caller guarantees are there). A length of 0 leaves the string empty.
    void assign(const char* str, size_t length) {
        char* fresh = nullptr;
        if (length > 0) {
            char* block = StringBlocks::Take(kHeader + length + 1);
            memcpy(block, &length, kHeader);
            fresh = block + kHeader;
            memcpy(fresh, str, length);
            fresh[length] = '\0';
        }
        release(chars_);
        chars_ = fresh;
    }

    const char* chars() const { return chars_ ? chars_ : ""; }
    size_t length() const {
        size_t length = 0;
        if (chars_) {
            memcpy(&length, chars_ - kHeader, kHeader);
        }
        return length;
    }
    bool empty() const { return chars_ == nullptr; }

private:
    static const size_t kHeader = sizeof(size_t);
    static void release(char* chars) {
        if (chars) {
            size_t length;
            memcpy(&length, chars - kHeader, kHeader);
            StringBlocks::Release(chars - kHeader, kHeader + length + 1);
        }
    }

    char* chars_;
};

#endif
