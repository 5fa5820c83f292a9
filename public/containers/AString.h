#ifndef COFRIN_CONTAINERS_ASTRING_H
#define COFRIN_CONTAINERS_ASTRING_H

#include <stddef.h>
#include <string.h>

// An owned byte string. The empty string owns no storage (chars_ is null) and
// reads as ""; any other string owns length_ + 1 bytes ending in NUL, taken
// from the array allocation operators.
class AString {
public:
    AString() : chars_(nullptr), length_(0) {}
    explicit AString(const char* str) : chars_(nullptr), length_(0) {
        if (str) {
            assign(str, strlen(str));
        }
    }
    AString(const char* str, size_t length) : chars_(nullptr), length_(0) { assign(str, length); }
    AString(const AString& other) : chars_(nullptr), length_(0) {
        assign(other.chars_, other.length_);
    }
    AString(AString&& other) : chars_(other.chars_), length_(other.length_) {
        other.chars_ = nullptr;
        other.length_ = 0;
    }
    ~AString() { delete[] chars_; }

    AString& operator=(const AString& other) {
        if (this != &other) {
            assign(other.chars_, other.length_);
        }
        return *this;
    }
    AString& operator=(AString&& other) {
        if (this != &other) {
            delete[] chars_;
            chars_ = other.chars_;
            length_ = other.length_;
            other.chars_ = nullptr;
            other.length_ = 0;
        }
        return *this;
    }

    // Replaces the contents by the first `length` bytes of `str` (which the
    // caller guarantees are there). A length of 0 leaves the string empty.
    void assign(const char* str, size_t length) {
        char* fresh = nullptr;
        if (length > 0) {
            fresh = new char[length + 1];
            memcpy(fresh, str, length);
            fresh[length] = '\0';
        }
        delete[] chars_;
        chars_ = fresh;
        length_ = length;
    }

    const char* chars() const { return chars_ ? chars_ : ""; }
    size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }

private:
    char* chars_;
    size_t length_;
};

#endif
