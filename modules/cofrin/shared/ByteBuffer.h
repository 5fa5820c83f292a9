#ifndef COFRIN_SHARED_BYTEBUFFER_H
#define COFRIN_SHARED_BYTEBUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// A growable run of bytes, appended at the end and dropped from the front.
// Allocation failure leaves the buffer as it was and makes append false.
class ByteBuffer {
public:
    ByteBuffer() : m_Data(nullptr), m_Length(0), m_Capacity(0) {}
    ~ByteBuffer() { free(m_Data); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    bool reserve(size_t capacity) {
        if (capacity <= m_Capacity) {
            return true;
        }
        size_t grown = m_Capacity ? m_Capacity * 2 : 4096;
        if (grown < capacity) {
            grown = capacity;
        }
        char* data = static_cast<char*>(realloc(m_Data, grown));
        if (!data) {
            return false;
        }
        m_Data = data;
        m_Capacity = grown;
        return true;
    }
    bool append(const void* bytes, size_t length) {
        if (!reserve(m_Length + length)) {
            return false;
        }
        if (length) {
            memcpy(m_Data + m_Length, bytes, length);
        }
        m_Length += length;
        return true;
    }
    // Makes room for `length` more bytes and counts them as appended; the
    // caller fills them. Null, with nothing changed, when memory ran out.
    char* extend(size_t length) {
        if (m_Length + length > m_Capacity && !reserve(m_Length + length)) {
            return nullptr;
        }
        char* at = m_Data + m_Length;
        m_Length += length;
        return at;
    }
    // Drops the first `count` bytes.
    void dropFront(size_t count) {
        if (count >= m_Length) {
            m_Length = 0;
            return;
        }
        memmove(m_Data, m_Data + count, m_Length - count);
        m_Length -= count;
    }
    void clear() { m_Length = 0; }
    char* data() { return m_Data; }
    const char* data() const { return m_Data; }
    size_t length() const { return m_Length; }

private:
    char* m_Data;
    size_t m_Length;
    size_t m_Capacity;
};

#endif
