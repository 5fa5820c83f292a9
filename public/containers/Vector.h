#ifndef COFRIN_CONTAINERS_VECTOR_H
#define COFRIN_CONTAINERS_VECTOR_H

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include "AllocPolicy.h"

// A growable array of trivially copyable values. It starts with no storage,
// takes room for 8 on the first append and doubles its room when full.
// resize() downward keeps the room; the values past the length stay as they
// were. Out of memory ends the process (SystemAllocatorPolicy).
template <typename T>
class Vector : private SystemAllocatorPolicy {
    // Values are assigned into raw storage, never constructed there, move
    // by memcpy when it grows, and none is ever destroyed.
    static_assert(std::is_trivially_copyable<T>::value, "values must be trivially copyable");

public:
    Vector() : data_(nullptr), length_(0), capacity_(0) {}
    ~Vector() { this->free_(data_); }
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    void append(const T& value) {
        if (length_ == capacity_) {
            grow();
        }
        data_[length_++] = value;
    }

    // Only shrinking is supported: the registry empties itself this way.
    void shrinkTo(size_t length) {
        if (length < length_) {
            length_ = length;
        }
    }

    void appendAll(const T* values, size_t count) {
        while (length_ + count > capacity_) {
            grow();
        }
        memcpy(data_ + length_, values, count * sizeof(T));
        length_ += count;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t length() const { return length_; }
    size_t capacity() const { return capacity_; }
    T& operator[](size_t index) { return data_[index]; }
    const T& operator[](size_t index) const { return data_[index]; }

private:
    void grow() {
        T* fresh = static_cast<T*>(this->allocateGrown(&capacity_, sizeof(T)));
        if (length_) {
            memcpy(fresh, data_, length_ * sizeof(T));
        }
        this->free_(data_);
        data_ = fresh;
    }

    T* data_;
    size_t length_;
    size_t capacity_;
};

#endif
