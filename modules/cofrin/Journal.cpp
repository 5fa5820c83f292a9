// The journal's file handling and its record writers. Every record is written
// field by field, one stdio call per field, stopping at the first field that
// fails; nothing is allocated and nothing is flushed.

#include "Journal.h"

#include <string.h>
#include <unistd.h>

#include "FileStatus.h"

Journal::Journal(const char* file)
    : m_File(file), m_fp(nullptr), m_Bw(), m_Length(0), m_Broken(false) {}

Journal::~Journal() {
    End();
}

void Journal::Bind(FILE* fp, int64_t length) {
    m_fp = fp;
    m_Bw.SetFilePtr(fp);
    m_Length = length;
    m_Broken = false;
}

bool Journal::Recorded(bool written, size_t size) {
    if (written) {
        m_Length += static_cast<int64_t>(size);
    } else {
        m_Broken = true;
    }
    return written;
}

bool Journal::Begin() {
    if (m_File.empty()) {
        return false;
    }
    Bind(fopen(m_File.chars(), "wb"), 0);
    return m_fp != nullptr;
}

bool Journal::Resume(int64_t length) {
    if (m_File.empty() || length < 0) {
        return false;
    }
    FILE* fp = fopen(m_File.chars(), "r+b");
    if (!fp) {
        return false;
    }
    // Cutting past the end would extend the file with NUL bytes, which read
    // back as the code that ends every replay.
    // The module is built with 64-bit file offsets: ftruncate and fseeko
    // take the length whole, past 2 GiB too.
    FileStatus st;
    if (!StatusOfDescriptor(fileno(fp), &st) || st.size < length ||
        ftruncate(fileno(fp), length) != 0 || fseeko(fp, length, SEEK_SET) != 0) {
        fclose(fp);
        return false;
    }
    Bind(fp, length);
    return true;
}

bool Journal::End() {
    if (m_fp) {
        fclose(m_fp);
        if (m_Broken) {
            // Drop the fields of the record that failed; what stays before
            // them is a whole number of records.
            FileStatus st;
            if (StatusOfPath(m_File.chars(), &st) && st.size > m_Length) {
                truncate(m_File.chars(), m_Length);
            }
        }
        Bind(nullptr, 0);
    }
    return true;
}

bool Journal::Erase() {
    return !m_File.empty() && unlink(m_File.chars()) == 0;
}

bool Journal::WriteOp(JOp op) {
    return m_Bw.WriteUInt8(op);
}

bool Journal::WriteInt32(int32_t num) {
    return m_Bw.WriteInt32(num);
}

bool Journal::WriteString(const char* str, size_t length, Encode enc) {
    length = EncodedLength(length, enc);
    bool wroteLength = enc == Encode_Small ? m_Bw.WriteUInt8(static_cast<uint8_t>(length))
                                           : m_Bw.WriteUInt16(static_cast<uint16_t>(length));
    return wroteLength && m_Bw.WriteChars(str, length);
}

bool Journal::Write_Clear() {
    return Writable() && Recorded(WriteOp(Journal_Clear), 1);
}

bool Journal::Write_Prune(time_t start, time_t end) {
    return Writable() &&
           Recorded(WriteOp(Journal_Prune) && WriteInt32(start) && WriteInt32(end), 9);
}

bool Journal::Write_Insert(const char* key, const char* val, time_t stamp) {
    // strnlen: a string longer than its field is cut anyway, so it need not
    // be measured to its end.
    return Write_Insert(key, strnlen(key, kMaxKeyLength), val, strnlen(val, kMaxValueLength),
                        stamp);
}

bool Journal::Write_Insert(const char* key, size_t keyLen, const char* val, size_t valLen,
                           time_t stamp) {
    if (!Writable()) {
        return false;
    }
    keyLen = EncodedLength(keyLen, Encode_Small);
    valLen = EncodedLength(valLen, Encode_Medium);
    return Recorded(WriteOp(Journal_Insert) && WriteInt32(stamp) &&
                        WriteString(key, keyLen, Encode_Small) &&
                        WriteString(val, valLen, Encode_Medium),
                    8 + keyLen + valLen);
}

bool Journal::Write_Remove(const char* key) {
    return Write_Remove(key, strnlen(key, kMaxKeyLength));
}

bool Journal::Write_Remove(const char* key, size_t keyLen) {
    if (!Writable()) {
        return false;
    }
    keyLen = EncodedLength(keyLen, Encode_Small);
    return Recorded(WriteOp(Journal_Remove) && WriteString(key, keyLen, Encode_Small), 2 + keyLen);
}
