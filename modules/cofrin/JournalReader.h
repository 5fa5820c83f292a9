#ifndef COFRIN_JOURNALREADER_H
#define COFRIN_JOURNALREADER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "Binary.h"
#include "JournalFormat.h"

// Decodes a journal (layout in JournalFormat.h) one record at a time, in one
// forward pass over a borrowed stream, keeping count of the bytes consumed.
// Replay and the operator's tool both read through it, so there is one
// decoder of the format.
//
// Next() yields each complete record of codes 1..4. When it returns false the
// reading has stopped for good, and Stop() says why:
//   - JournalStop_End: the file ended between two records;
//   - JournalStop_Torn: the file ended inside a record, which has no effect
//     (TornField() names the operand that was short): the last record, cut
//     short by a crash;
//   - JournalStop_Unknown: a code outside 1..4, after which nothing is read;
//   - JournalStop_ReadFailed: a read failed (an I/O error, not the end of the
//     file), between records or inside one (TornField() then names the
//     operand); ReadError() holds its errno, and nothing after it is read.
// In the last three cases the record passed to Next() holds the code, the
// start offset and the operands read before the stop.
//
// Only End and Torn mean that the whole file was read (ReadToTheEnd()): in
// the others bytes after the stop were never looked at.
//
// One stdio call per field; the key and value buffers (some 64 KiB) are part
// of the reader, so no record allocates.

enum JournalStop {
    JournalStop_None = 0,  // still reading
    JournalStop_End,
    JournalStop_Torn,
    JournalStop_Unknown,
    JournalStop_ReadFailed,
};

// Whether a reading that stopped this way had read the file to its end: to
// the end of its last record, or into a last record cut short.
inline bool JournalReadToTheEnd(JournalStop stop) {
    return stop == JournalStop_End || stop == JournalStop_Torn;
}

// The operands of the records, in the order they are read.
enum JournalField {
    JournalField_None = 0,
    JournalField_PruneStart,
    JournalField_PruneEnd,
    JournalField_Stamp,
    JournalField_KeyLength,
    JournalField_Key,
    JournalField_ValueLength,
    JournalField_Value,
};

// One record. Which operands are set depends on the code: prune has start
// and end, insert stamp, key and value, remove key. `key` and `value` hold
// the K and V bytes read followed by a NUL the reader adds; stored NULs are
// kept, so the lengths may exceed the strings' C lengths. They point into the
// reader: valid until the next Next().
struct JournalRecord {
    uint8_t code;
    int64_t start;  // offset of the code byte
    int64_t end;    // offset just past the record's last byte
    time_t stamp;
    time_t pruneStart;
    time_t pruneEnd;
    const char* key;
    size_t keyLength;
    const char* value;
    size_t valueLength;
};

class JournalReader {
public:
    // Borrows `fp`, positioned at the start of the journal; never closes it.
    explicit JournalReader(FILE* fp);
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    bool Next(JournalRecord* record);

    JournalStop Stop() const { return m_Stop; }
    JournalField TornField() const { return m_TornField; }
    // Where the operand that was short starts (JournalStop_Torn, or
    // JournalStop_ReadFailed inside a record).
    int64_t TornAt() const { return m_TornAt; }
    // The errno of the failed read (JournalStop_ReadFailed), else 0.
    int ReadError() const { return m_ReadError; }
    // Bytes consumed so far: just past the last field read completely.
    int64_t Offset() const { return m_Offset; }

private:
    bool Field(bool ok, size_t bytes, JournalField field) {
        if (ok) {
            m_Offset += static_cast<int64_t>(bytes);
            return true;
        }
        m_Stop = ShortReadStop();
        m_TornField = field;
        m_TornAt = m_Offset;
        return false;
    }
    // Why a read came back short: the end of the file, or an error. Keeps
    // the error's errno.
    JournalStop ShortReadStop(JournalStop atEnd = JournalStop_Torn);
    bool ReadStamp(time_t& stamp, JournalField field);
    bool ReadString(Encode enc, char* buffer, size_t& length, JournalField lengthField,
                    JournalField bytesField);

    FILE* m_Fp;
    BinaryReader m_Br;
    int64_t m_Offset;
    JournalStop m_Stop;
    JournalField m_TornField;
    int64_t m_TornAt;
    int m_ReadError;
    char m_Key[kMaxKeyLength + 1];
    char m_Value[kMaxValueLength + 1];
};

#endif
