// The journal's file handling and its record writers. Every record is written
// field by field, one stdio call per field, stopping at the first field that
// fails; nothing is allocated and nothing is flushed.

#include "Journal.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

Journal::Journal(const char* file) : m_File(file), m_fp(nullptr), m_Bw() {}

Journal::~Journal() {
    End();
}

void Journal::Bind(FILE* fp) {
    m_fp = fp;
    m_Bw.SetFilePtr(fp);
}

bool Journal::Begin() {
    if (m_File.empty()) {
        return false;
    }
    Bind(fopen(m_File.chars(), "wb"));
    return m_fp != nullptr;
}

bool Journal::Resume(long length) {
    if (m_File.empty() || length < 0) {
        return false;
    }
    FILE* fp = fopen(m_File.chars(), "r+b");
    if (!fp) {
        return false;
    }
    // Cutting past the end would extend the file with NUL bytes, which read
    // back as the code that ends every replay.
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || st.st_size < length || ftruncate(fileno(fp), length) != 0 ||
        fseek(fp, length, SEEK_SET) != 0) {
        fclose(fp);
        return false;
    }
    Bind(fp);
    return true;
}

bool Journal::End() {
    if (m_fp) {
        fclose(m_fp);
        Bind(nullptr);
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
    size_t max = EncodeMaxLength(enc);
    if (length > max) {
        length = max;
    }
    bool wroteLength = enc == Encode_Small ? m_Bw.WriteUInt8(static_cast<uint8_t>(length))
                                           : m_Bw.WriteUInt16(static_cast<uint16_t>(length));
    return wroteLength && m_Bw.WriteChars(str, length);
}

bool Journal::Write_Clear() {
    return m_fp && WriteOp(Journal_Clear);
}

bool Journal::Write_Prune(time_t start, time_t end) {
    return m_fp && WriteOp(Journal_Prune) && WriteInt32(start) && WriteInt32(end);
}

bool Journal::Write_Insert(const char* key, const char* val, time_t stamp) {
    // strnlen: a string longer than its field is cut anyway, so it need not
    // be measured to its end.
    return Write_Insert(key, strnlen(key, kJournalMaxKeyLength), val,
                        strnlen(val, kJournalMaxValueLength), stamp);
}

bool Journal::Write_Insert(const char* key, size_t keyLen, const char* val, size_t valLen,
                           time_t stamp) {
    return m_fp && WriteOp(Journal_Insert) && WriteInt32(stamp) &&
           WriteString(key, keyLen, Encode_Small) && WriteString(val, valLen, Encode_Medium);
}

bool Journal::Write_Remove(const char* key) {
    return Write_Remove(key, strnlen(key, kJournalMaxKeyLength));
}

bool Journal::Write_Remove(const char* key, size_t keyLen) {
    return m_fp && WriteOp(Journal_Remove) && WriteString(key, keyLen, Encode_Small);
}
