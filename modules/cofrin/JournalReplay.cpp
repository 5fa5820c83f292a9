// Journal replay: one forward pass over the file through the stream's buffer,
// applying each record to the map as soon as its last operand was read.

#include <string.h>

#include "Journal.h"

namespace {

// One record's strings, each with room for the NUL put after the bytes read.
// Replay keeps one pair on its stack (some 64 KiB, on the host's main thread)
// for the whole file, so no record allocates.
struct RecordStrings {
    char key[kJournalMaxKeyLength + 1];
    char value[kJournalMaxValueLength + 1];
};

// Reads the fields of the journal's records and counts the bytes consumed.
class RecordReader {
public:
    explicit RecordReader(FILE* fp) : m_Br(fp), m_Offset(0) {}

    long Offset() const { return m_Offset; }

    bool ReadCode(uint8_t& code) { return Count(m_Br.ReadUInt8(code), 1); }

    bool ReadStamp(time_t& stamp) {
        uint32_t raw;
        if (!Count(m_Br.ReadUInt32(raw), 4)) {
            return false;
        }
        stamp = static_cast<int32_t>(raw);
        return true;
    }

    // A string as `enc` encodes it, NUL-terminated after the bytes read;
    // `length` is the number of bytes read.
    bool ReadString(Encode enc, char* buffer, size_t& length) {
        if (enc == Encode_Small) {
            uint8_t k;
            if (!Count(m_Br.ReadUInt8(k), 1)) {
                return false;
            }
            length = k;
        } else {
            uint16_t v;
            if (!Count(m_Br.ReadUInt16(v), 2)) {
                return false;
            }
            length = v;
        }
        if (!Count(m_Br.ReadChars(buffer, length), length)) {
            return false;
        }
        buffer[length] = '\0';
        return true;
    }

private:
    bool Count(bool ok, size_t bytes) {
        if (ok) {
            m_Offset += static_cast<long>(bytes);
        }
        return ok;
    }

    BinaryReader m_Br;
    long m_Offset;
};

enum RecordResult {
    Record_Applied,  // complete, and applied to the map
    Record_Torn,     // the file ended (or a read failed) inside the record
    Record_Unknown,  // a code outside 1..4
};

RecordResult ApplyPrune(RecordReader& in, VaultMap* pMap) {
    time_t start, end;
    if (!in.ReadStamp(start) || !in.ReadStamp(end)) {
        return Record_Torn;
    }
    PruneMap(pMap, start, end);
    return Record_Applied;
}

RecordResult ApplyInsert(RecordReader& in, VaultMap* pMap, RecordStrings& s) {
    time_t stamp;
    size_t keyLen, valLen;
    if (!in.ReadStamp(stamp) || !in.ReadString(Encode_Small, s.key, keyLen) ||
        !in.ReadString(Encode_Medium, s.value, valLen)) {
        return Record_Torn;
    }
    // Key and value are the text before their first NUL.
    StoreEntry(pMap, CharsAndLength(s.key, keyLen), s.value, strnlen(s.value, valLen), stamp);
    return Record_Applied;
}

RecordResult ApplyRemove(RecordReader& in, VaultMap* pMap, RecordStrings& s) {
    size_t keyLen;
    if (!in.ReadString(Encode_Small, s.key, keyLen)) {
        return Record_Torn;
    }
    pMap->remove(CharsAndLength(s.key, keyLen));
    return Record_Applied;
}

RecordResult ApplyRecord(uint8_t code, RecordReader& in, VaultMap* pMap, RecordStrings& s) {
    switch (code) {
        case Journal_Clear:
            pMap->clear();
            return Record_Applied;
        case Journal_Prune:
            return ApplyPrune(in, pMap);
        case Journal_Insert:
            return ApplyInsert(in, pMap, s);
        case Journal_Remove:
            return ApplyRemove(in, pMap, s);
        default:
            return Record_Unknown;
    }
}

}  // namespace

int Journal::Replay(VaultMap* pMap) {
    return Replay(pMap, nullptr);
}

int Journal::Replay(VaultMap* pMap, long* validLength) {
    if (validLength) {
        *validLength = 0;
    }
    if (m_File.empty()) {
        return -1;
    }
    m_fp = fopen(m_File.chars(), "rb");
    if (!m_fp) {
        return -1;
    }

    RecordReader in(m_fp);
    RecordStrings strings;
    int ops = 0;
    long complete = 0;
    uint8_t code;
    while (in.ReadCode(code)) {
        RecordResult r = ApplyRecord(code, in, pMap, strings);
        if (r == Record_Torn) {
            break;
        }
        ops++;
        if (r == Record_Unknown) {
            break;
        }
        complete = in.Offset();
    }

    fclose(m_fp);
    m_fp = nullptr;
    if (validLength) {
        *validLength = complete;
    }
    return ops;
}
