#ifndef COFRIN_CONTAINERS_DEQUE_H
#define COFRIN_CONTAINERS_DEQUE_H

#include <stddef.h>

#include <type_traits>

#include "AllocPolicy.h"

// A first-in first-out queue of trivially copyable values in a ring buffer.
// It starts with no storage, takes room for 8 on the first append and
// doubles its room when full; clear() keeps the room. Out of memory ends the
// process (SystemAllocatorPolicy).
template <typename T>
class Deque : private SystemAllocatorPolicy {
    // Values are assigned into raw storage, never constructed there, and
    // none is ever destroyed.
    static_assert(std::is_trivially_copyable<T>::value, "values must be trivially copyable");

public:
    Deque() : data_(nullptr), head_(0), length_(0), capacity_(0) {}
    ~Deque() { this->free_(data_); }
    Deque(const Deque&) = delete;
    Deque& operator=(const Deque&) = delete;

    void append(const T& value) {
        if (length_ == capacity_) {
            grow();
        }
        data_[(head_ + length_) % capacity_] = value;
        length_++;
    }

    // The oldest value; the queue must not be empty.
    T popFront() {
        T value = data_[head_];
        head_ = (head_ + 1) % capacity_;
        length_--;
        return value;
    }

    void clear() {
        head_ = 0;
        length_ = 0;
    }

    bool empty() const { return length_ == 0; }
    size_t length() const { return length_; }

private:
    void grow() {
        size_t oldCapacity = capacity_;
        T* fresh = static_cast<T*>(this->allocateGrown(&capacity_, sizeof(T)));
        for (size_t n = 0; n < length_; n++) {
            fresh[n] = data_[(head_ + n) % oldCapacity];
        }
        this->free_(data_);
        data_ = fresh;
        head_ = 0;
    }

    T* data_;
    size_t head_;
    size_t length_;
    size_t capacity_;
};

#endif
