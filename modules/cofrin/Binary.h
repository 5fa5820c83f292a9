#ifndef COFRIN_BINARY_H
#define COFRIN_BINARY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ShortCopy.h"

// Little-endian fixed-width values and raw byte runs over a borrowed stdio
// stream. On disk an integer is its little-endian bytes with no padding
// (two's complement when signed), which on the i386 target is the variable's
// own memory, so every value is exactly one stdio call straight into the
// stream's buffer. Byte runs are copied as they are: no length prefix, no
// terminator.
//
// Every transfer returns true only when the whole of it took place. A short
// transfer (end of file, read or write error) returns false; nothing is
// retried, and the stream keeps the end-of-file or error state stdio gave it,
// so reads after the end keep failing. After a failed read the destination
// may hold part of the bytes.
//
// Neither class opens, positions, flushes or closes its stream, and neither
// checks it: the owner transfers only while its stream is open. The module
// runs on the host's one thread, so the unlocked stdio calls are used.

class BinaryReader {
public:
    explicit BinaryReader(FILE* fp) : m_Fp(fp) {}

    bool ReadUInt32(uint32_t& num) { return ReadAddr(&num, sizeof(num)); }
    bool ReadInt32(int32_t& num) { return ReadAddr(&num, sizeof(num)); }
    bool ReadUInt16(uint16_t& num) { return ReadAddr(&num, sizeof(num)); }
    bool ReadInt16(int16_t& num) { return ReadAddr(&num, sizeof(num)); }
    bool ReadUInt8(uint8_t& num) { return ReadAddr(&num, sizeof(num)); }
    bool ReadInt8(int8_t& num) { return ReadAddr(&num, sizeof(num)); }

    // Reads up to `count` bytes into `buffer` and returns how many arrived:
    // fewer only at the end of the file or on a read error. For a caller
    // that reads several fields in one call and must still tell which one
    // the file ended in.
    size_t ReadUpTo(char* buffer, size_t count) { return fread_unlocked(buffer, 1, count, m_Fp); }

    // Reads `count` bytes into `buffer`; adds no terminator. A count of 0
    // succeeds without touching the stream or the buffer.
    bool ReadChars(char* buffer, size_t count) {
        return count == 0 || fread_unlocked(buffer, 1, count, m_Fp) == count;
    }

private:
    bool ReadAddr(void* buffer, size_t size) { return fread_unlocked(buffer, size, 1, m_Fp) == 1; }

    FILE* m_Fp;
};

class BinaryWriter {
public:
    BinaryWriter() : m_Fp(nullptr) {}
    explicit BinaryWriter(FILE* fp) : m_Fp(fp) {}

    // Writes to `fp` from now on; null detaches the writer, which must then
    // not be written to.
    void SetFilePtr(FILE* fp) { m_Fp = fp; }

    bool WriteUInt32(uint32_t num) { return WriteAddr(&num, sizeof(num)); }
    bool WriteInt32(int32_t num) { return WriteAddr(&num, sizeof(num)); }
    bool WriteUInt16(uint16_t num) { return WriteAddr(&num, sizeof(num)); }
    bool WriteInt16(int16_t num) { return WriteAddr(&num, sizeof(num)); }
    bool WriteUInt8(uint8_t num) { return WriteAddr(&num, sizeof(num)); }
    bool WriteInt8(int8_t num) { return WriteAddr(&num, sizeof(num)); }

    // Writes the first `count` bytes of `buffer`. A count of 0 succeeds
    // without touching the stream or the buffer.
    bool WriteChars(const char* buffer, size_t count) {
        return count == 0 || fwrite_unlocked(buffer, 1, count, m_Fp) == count;
    }

private:
    bool WriteAddr(const void* buffer, size_t size) {
        return fwrite_unlocked(buffer, size, 1, m_Fp) == 1;
    }

    FILE* m_Fp;
};

// Builders of records in memory, for writers that hand a whole record (or a
// run of them) to the stream in one call: the same bytes as the writer's
// calls above, at `at`; each returns the position after what it put there.
template <typename T>
inline char* PutLittleEndian(char* at, T num) {
    memcpy(at, &num, sizeof(num));
    return at + sizeof(num);
}

// Into a record buffer, which never overlaps the bytes.
inline char* PutBytes(char* at, const char* bytes, size_t count) {
    CopyShortBytes(at, bytes, count);
    return at + count;
}

// Where a writer may build `size` bytes straight in the write buffer of `fp`,
// or null when the buffer has less room (or none yet, or is not glibc's).
// A writer that fills the room hands the bytes over with StreamAdvance;
// until then the stream holds them as if they had never been written.
//
// This is what glibc's own putc_unlocked does in every program that calls
// it: the put pointers are part of the FILE layout that such programs are
// compiled against, so glibc keeps them. Whatever the stream's state (not
// yet written to, reading, unbuffered, line-buffered), its put area is empty
// and the writer falls back to fwrite. The bytes, their order and when they
// reach the file are the stream's as before: only the call per record goes.
inline char* StreamRoom(FILE* fp, size_t size) {
#if defined(__GLIBC__)
    if (static_cast<size_t>(fp->_IO_write_end - fp->_IO_write_ptr) >= size) {
        return fp->_IO_write_ptr;
    }
#else
    (void)fp;
    (void)size;
#endif
    return nullptr;
}

inline void StreamAdvance(FILE* fp, size_t size) {
#if defined(__GLIBC__)
    fp->_IO_write_ptr += size;
#else
    (void)fp;
    (void)size;
#endif
}

#endif
