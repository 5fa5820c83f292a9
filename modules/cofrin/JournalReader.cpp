/*
 * Turns a stream of journal bytes into records, field by field. Next reads the code byte, then the
 * operands through ReadStamp and ReadString, which pass each read's result to Field; that advances
 * the offset or records the stop. Once a stop is set, Next returns false without touching the
 * stream or the record.
 */
#include "JournalReader.h"

#include <errno.h>

JournalReader::JournalReader(FILE* fp)
    : m_Fp(fp),
      m_Br(fp),
      m_Offset(0),
      m_Stop(JournalStop_None),
      m_TornField(JournalField_None),
      m_TornAt(0),
      m_ReadError(0) {
    m_Key[0] = '\0';
    m_Value[0] = '\0';
}

JournalStop JournalReader::ShortReadStop(JournalStop atEnd) {
    // stdio tells the two apart: a short read sets either the end-of-file
    // or the error indicator, and a failed read() left its errno.
    if (ferror_unlocked(m_Fp)) {
        // Saved at once, since a later library call may overwrite errno.
        m_ReadError = errno;
        return JournalStop_ReadFailed;
    }
    return atEnd;
}

bool JournalReader::ReadStamp(time_t& stamp, JournalField field) {
    uint32_t raw;
    if (!Field(m_Br.ReadUInt32(raw), 4, field)) {
        return false;
    }
    // Going through int32_t restores the sign: bytes ff ff ff ff give -1, not 4294967295.
    stamp = static_cast<int32_t>(raw);
    return true;
}

bool JournalReader::ReadString(Encode enc, char* buffer, size_t& length, JournalField lengthField,
                               JournalField bytesField) {
    if (enc == Encode_Small) {
        uint8_t k;
        if (!Field(m_Br.ReadUInt8(k), 1, lengthField)) {
            return false;
        }
        // A uint8 is at most 255, so the key and its NUL fit m_Key without a check; the uint16
        // value fits m_Value likewise.
        length = k;
    } else {
        uint16_t v;
        if (!Field(m_Br.ReadUInt16(v), 2, lengthField)) {
            return false;
        }
        length = v;
    }
    if (!Field(m_Br.ReadChars(buffer, length), length, bytesField)) {
        return false;
    }
    buffer[length] = '\0';
    return true;
}

bool JournalReader::Next(JournalRecord* record) {
    if (m_Stop != JournalStop_None) {
        return false;
    }
    record->code = Journal_Nop;
    record->start = m_Offset;
    record->end = m_Offset;
    record->stamp = 0;
    record->pruneStart = 0;
    record->pruneEnd = 0;
    record->key = m_Key;
    record->keyLength = 0;
    record->value = m_Value;
    record->valueLength = 0;
    if (!m_Br.ReadUInt8(record->code)) {
        // No record has begun here, so running out of bytes is a normal end, not a torn record.
        m_Stop = ShortReadStop(JournalStop_End);
        return false;
    }
    // The code byte bypasses Field, so it is counted here. Inserting abc = xy moves the offset
    // from 0 through 1, 5, 6, 9 and 11 to 13.
    m_Offset++;

    bool complete;
    switch (record->code) {
        case Journal_Clear:
            complete = true;
            break;
        case Journal_Prune:
            complete = ReadStamp(record->pruneStart, JournalField_PruneStart) &&
                       ReadStamp(record->pruneEnd, JournalField_PruneEnd);
            break;
        case Journal_Insert:
            complete = ReadStamp(record->stamp, JournalField_Stamp) &&
                       ReadString(Encode_Small, m_Key, record->keyLength, JournalField_KeyLength,
                                  JournalField_Key) &&
                       ReadString(Encode_Medium, m_Value, record->valueLength,
                                  JournalField_ValueLength, JournalField_Value);
            break;
        case Journal_Remove:
            complete = ReadString(Encode_Small, m_Key, record->keyLength, JournalField_KeyLength,
                                  JournalField_Key);
            break;
        default:
            // Nothing after an unknown code is read: its operands, if any,
            // are unknown too.
            m_Stop = JournalStop_Unknown;
            return false;
    }
    // For a record cut short, this is the end of its last complete field.
    record->end = m_Offset;
    return complete;
}
