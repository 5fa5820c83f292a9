// The journal's file handling and its record writers. A record is built
// straight in the stream's buffer when it has room (Binary.h: StreamRoom),
// and otherwise in a buffer on the stack handed to the stream in one stdio
// call: per call, stdio costs far more than the bytes it copies, so one call
// per field cost a set more than the rest of it. A record too long for the
// stack buffer (a long value) is written field by field instead, stopping at
// the first field that fails. Nothing is allocated. Once a record is whole in
// the stream, the sync mode's step takes it further.

#include "Journal.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CoarseClock.h"
#include "FileModes.h"
#include "FilePaths.h"
#include "FileStatus.h"
#include "VaultLog.h"

Journal::Journal(const char* file)
    : m_File(file),
      m_fp(nullptr),
      m_Bw(),
      m_Length(0),
      m_BegunAt(0),
      m_Broken(false),
      m_Lost(false),
      m_Sync(JournalSync_Buffered),
      m_LastFlush(0),
      m_Waiting(false),
      m_WaitingSince(0),
      m_Error(0),
      m_ReplayStop(),
      m_Bits(0),
      m_BeforeWriteOut(nullptr),
      m_WriteOutContext(nullptr) {}

Journal::~Journal() {
    End();
}

void Journal::Bind(FILE* fp, int64_t length) {
    m_fp = fp;
    m_Bw.SetFilePtr(fp);
    m_Length = length;
    m_BegunAt = length;
    m_Broken = false;
    m_LastFlush = 0;
    m_Waiting = false;
}

bool Journal::Failed() {
    m_Error = errno;
    return false;
}

bool Journal::Recorded(bool written, size_t size) {
    if (written) {
        m_Length += static_cast<int64_t>(size);
        written = SyncAfterRecord();
    }
    if (!written) {
        Broke();
    }
    return written;
}

void Journal::Broke() {
    Failed();
    m_Broken = true;
    m_Lost = true;
    m_Waiting = false;
    VaultLog(
        "journal %s: a record could not be written (%s); no more changes are "
        "journaled until the vault is opened again, and those made meanwhile live in "
        "memory until it is saved\n",
        m_File.chars(), ErrorText(m_Error));
}

bool Journal::FlushStream() {
    m_Waiting = false;
    WillWriteOut();
    return fflush(m_fp) == 0;
}

void Journal::WillWriteOut(size_t size) {
    if (!StreamRoom(m_fp, size)) {
        WillWriteOut();
    }
}

bool Journal::Flush() {
    if (!Writable()) {
        m_Waiting = false;
        return false;
    }
    if (!FlushStream()) {
        Broke();
        return false;
    }
    return true;
}

bool Journal::SyncAfterRecord() {
    switch (m_Sync) {
        case JournalSync_Buffered:
            return true;
        case JournalSync_Interval: {
            // Behind records that wait already, a record waits with them for
            // the flush that is due by the first one's time: no clock reading.
            if (m_Waiting) {
                return true;
            }
            int64_t now = CoarseMonotonicNow();
            if (now - m_LastFlush >= kIntervalFlushNs) {
                m_LastFlush = now;
                return FlushStream();
            }
            m_Waiting = true;
            m_WaitingSince = now;
            return true;
        }
        case JournalSync_Write:
            return FlushStream();
        case JournalSync_Fsync:
            return FlushStream() && fdatasync(fileno(m_fp)) == 0;
    }
    return true;
}

bool Journal::Begin() {
    if (m_File.empty()) {
        m_Error = ENOENT;
        return false;
    }
    m_Lost = false;
    // Every change passes through the journal: it is never more open than
    // the vault file, not even before its bits are set.
    const uint32_t kNewJournalBits = 0600;
    uint32_t bits = m_Bits != 0 ? m_Bits : kNewJournalBits;
    Bind(CreateStreamWithBits(m_File.chars(), false, bits, m_Bits != 0, nullptr, "r+b"), 0);
    if (!m_fp) {
        return Failed();
    }
    // A power cut must not lose the new file's name with the records synced
    // into it.
    if (m_Sync == JournalSync_Fsync) {
        SyncParentDirectory(m_File.chars());
    }
    return true;
}

bool Journal::Resume(int64_t length) {
    if (m_File.empty() || length < 0) {
        m_Error = ENOENT;
        return false;
    }
    // Opened for reading too, which never waits on a FIFO; the status below
    // refuses one.
    FILE* fp = fopen(m_File.chars(), "r+b");
    if (!fp) {
        return Failed();
    }
    // Cutting past the end would extend the file with NUL bytes, which read
    // back as the code that ends every replay.
    // The module is built with 64-bit file offsets: ftruncate and fseeko
    // take the length whole, past 2 GiB too.
    FileStatus st;
    errno = 0;
    bool known = StatusOfDescriptor(fileno(fp), &st);
    if (known && S_ISFIFO(st.mode)) {
        known = false;
        errno = EINVAL;
    }
    if (!known || st.size < length || ftruncate(fileno(fp), length) != 0 ||
        fseeko(fp, length, SEEK_SET) != 0) {
        Failed();
        fclose(fp);
        return false;
    }
    if (m_Bits != 0 && S_ISREG(st.mode) && (st.mode & 07777) != m_Bits) {
        fchmod(fileno(fp), static_cast<mode_t>(m_Bits));
    }
    Bind(fp, length);
    m_Lost = false;
    return true;
}

bool Journal::End() {
    if (m_fp) {
        // Closing writes out what the buffer still holds; a failure there
        // loses records as surely as a failed record writer does.
        WillWriteOut();
        if (fclose(m_fp) != 0 && !m_Broken) {
            Failed();
            m_Lost = true;
            VaultLog("journal %s: its last records could not be written (%s)\n", m_File.chars(),
                     ErrorText(m_Error));
        }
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

bool Journal::WriteRecord(char* room, const char* record, size_t size) {
    if (room) {
        StreamAdvance(m_fp, size);
        return true;
    }
    // No room: the stream writes its buffer out first.
    WillWriteOut();
    return fwrite_unlocked(record, 1, size, m_fp) == size;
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
    if (!Writable()) {
        return false;
    }
    WillWriteOut(1);
    return Recorded(WriteOp(Journal_Clear), 1);
}

bool Journal::Write_Prune(time_t start, time_t end) {
    if (!Writable()) {
        return false;
    }
    char record[9];
    char* room = StreamRoom(m_fp, sizeof(record));
    char* at = PutLittleEndian(room ? room : record, static_cast<uint8_t>(Journal_Prune));
    at = PutLittleEndian(at, static_cast<int32_t>(start));
    PutLittleEndian(at, static_cast<int32_t>(end));
    return Recorded(WriteRecord(room, record, sizeof(record)), sizeof(record));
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
    const size_t size = 8 + keyLen + valLen;
    if (size > kRecordBuffer) {
        WillWriteOut(size);
        return Recorded(WriteOp(Journal_Insert) && WriteInt32(stamp) &&
                            WriteString(key, keyLen, Encode_Small) &&
                            WriteString(val, valLen, Encode_Medium),
                        size);
    }
    char record[kRecordBuffer];
    char* room = StreamRoom(m_fp, size);
    char* at = PutLittleEndian(room ? room : record, static_cast<uint8_t>(Journal_Insert));
    at = PutLittleEndian(at, static_cast<int32_t>(stamp));
    at = PutLittleEndian(at, static_cast<uint8_t>(keyLen));
    at = PutBytes(at, key, keyLen);
    at = PutLittleEndian(at, static_cast<uint16_t>(valLen));
    PutBytes(at, val, valLen);
    return Recorded(WriteRecord(room, record, size), size);
}

bool Journal::Write_Remove(const char* key) {
    return Write_Remove(key, strnlen(key, kMaxKeyLength));
}

bool Journal::Write_Remove(const char* key, size_t keyLen) {
    if (!Writable()) {
        return false;
    }
    keyLen = EncodedLength(keyLen, Encode_Small);
    static_assert(2 + kMaxKeyLength <= kRecordBuffer, "every remove record fits the buffer");
    const size_t size = 2 + keyLen;
    char record[kRecordBuffer];
    char* room = StreamRoom(m_fp, size);
    char* at = PutLittleEndian(room ? room : record, static_cast<uint8_t>(Journal_Remove));
    at = PutLittleEndian(at, static_cast<uint8_t>(keyLen));
    PutBytes(at, key, keyLen);
    return Recorded(WriteRecord(room, record, size), size);
}
