#ifndef COFRIN_TESTS_SUPPORT_FILEDECODE_H
#define COFRIN_TESTS_SUPPORT_FILEDECODE_H

// Vault files and journals decoded here, byte by byte, without any of the
// module's readers: what the tests, the crash harness and the fuzzers hold
// the module's own loading and replay against. FileBytes.h builds the same
// bytes.
//
// Strings are decoded as stored, NULs included; CText gives the text the
// module takes from them.

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <string>
#include <vector>

#include "Entries.h"

namespace fb {

// The bytes before the first NUL: how the module reads a stored string.
inline std::string CText(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// Little-endian fields read forward from a byte string. A read that would go
// past the end fails and consumes nothing.
class ByteCursor {
public:
    explicit ByteCursor(const std::string& bytes) : bytes_(bytes) {}

    size_t at() const { return at_; }
    bool U8(uint32_t* v) { return Field(1, v); }
    bool U16(uint32_t* v) { return Field(2, v); }
    bool I32(int32_t* v) {
        uint32_t u;
        if (!Field(4, &u)) {
            return false;
        }
        *v = static_cast<int32_t>(u);
        return true;
    }
    bool Take(size_t n, std::string* s) {
        if (bytes_.size() - at_ < n) {
            return false;
        }
        *s = bytes_.substr(at_, n);
        at_ += n;
        return true;
    }

private:
    bool Field(size_t n, uint32_t* v) {
        if (bytes_.size() - at_ < n) {
            return false;
        }
        uint32_t u = 0;
        for (size_t i = n; i-- > 0;) {
            u = u << 8 | static_cast<unsigned char>(bytes_[at_ + i]);
        }
        at_ += n;
        *v = u;
        return true;
    }

    const std::string& bytes_;
    size_t at_ = 0;
};

// ---- Vault files: magic 52 46 4f 63, version 00 02, int32 count, then
// `count` records of int32 stamp, uint8 K, uint16 V, K key bytes, V value
// bytes.

struct StoredRecord {
    std::string key;
    std::string value;
    int32_t stamp;
};

struct VaultFileDecoding {
    enum End { Ok, BadMagic, OtherVersion, Short } end = Short;
    std::vector<StoredRecord> records;  // those read before the end
    size_t used = 0;                    // bytes read: header and records

    // A well-formed file with nothing after its last counted record.
    bool Complete(const std::string& bytes) const { return end == Ok && used == bytes.size(); }
};

inline VaultFileDecoding DecodeVaultFileRecords(const std::string& bytes) {
    VaultFileDecoding d;
    ByteCursor in(bytes);
    int32_t magic, count;
    uint32_t version;
    if (!in.I32(&magic)) {
        return d;
    }
    if (static_cast<uint32_t>(magic) != 0x634F4652u) {
        d.end = VaultFileDecoding::BadMagic;
        return d;
    }
    if (!in.U16(&version)) {
        return d;
    }
    if (version != 0x0200) {
        d.end = VaultFileDecoding::OtherVersion;
        return d;
    }
    if (!in.I32(&count)) {
        return d;
    }
    d.used = in.at();
    for (int32_t n = 0; n < count; n++) {
        StoredRecord r;
        uint32_t k, v;
        if (!in.I32(&r.stamp) || !in.U8(&k) || !in.U16(&v) || !in.Take(k, &r.key) ||
            !in.Take(v, &r.value)) {
            return d;
        }
        d.records.push_back(r);
        d.used = in.at();
    }
    d.end = VaultFileDecoding::Ok;
    return d;
}

// The entries the records describe, a later record of a key winning; with
// `asLoaded` each string is cut at its first NUL, as the loader reads it.
inline Entries EntriesOf(const VaultFileDecoding& d, bool asLoaded) {
    Entries e;
    for (const StoredRecord& r : d.records) {
        if (asLoaded) {
            e[CText(r.key)] = {CText(r.value), r.stamp};
        } else {
            e[r.key] = {r.value, r.stamp};
        }
    }
    return e;
}

// The entries of a vault file, strings as stored; `complete` tells whether
// the bytes are a well-formed file with nothing after its records.
inline Entries DecodeVaultFile(const std::string& bytes, bool* complete) {
    VaultFileDecoding d = DecodeVaultFileRecords(bytes);
    *complete = d.Complete(bytes);
    return EntriesOf(d, false);
}

// ---- Journals: records back to back, each a code and its operands:
//   01 clear; 02 prune int32 start, int32 end;
//   03 insert int32 stamp, uint8 K, key, uint16 V, value; 04 remove uint8 K, key.

struct JournalRecordBytes {
    enum Code { Clear = 1, Prune = 2, Insert = 3, Remove = 4 } code = Clear;
    std::string key;             // insert, remove
    std::string value;           // insert
    int32_t stamp = 0;           // insert
    int32_t start = 0, end = 0;  // prune
};

struct JournalDecoding {
    std::vector<JournalRecordBytes> records;  // the complete ones at the front
    size_t used = 0;                          // the offset after the last of them
    bool unknownCode = false;                 // they end at a code outside 01..04 (else at the
                                              // end of the bytes, or a record cut short)
};

inline JournalDecoding DecodeJournal(const std::string& bytes) {
    JournalDecoding d;
    ByteCursor in(bytes);
    for (;;) {
        uint32_t code, k, v;
        if (!in.U8(&code)) {
            break;
        }
        JournalRecordBytes r;
        bool whole = true;
        if (code == JournalRecordBytes::Clear) {
            // no operands
        } else if (code == JournalRecordBytes::Prune) {
            whole = in.I32(&r.start) && in.I32(&r.end);
        } else if (code == JournalRecordBytes::Insert) {
            whole = in.I32(&r.stamp) && in.U8(&k) && in.Take(k, &r.key) && in.U16(&v) &&
                    in.Take(v, &r.value);
        } else if (code == JournalRecordBytes::Remove) {
            whole = in.U8(&k) && in.Take(k, &r.key);
        } else {
            d.unknownCode = true;
            break;
        }
        if (!whole) {
            break;
        }
        r.code = static_cast<JournalRecordBytes::Code>(code);
        d.records.push_back(r);
        d.used = in.at();
    }
    return d;
}

// The prune rule: a stamp that is not 0 and lies strictly inside (start,
// end), a zero bound leaving its side open.
inline bool PruneTakes(int32_t stamp, int32_t start, int32_t end) {
    return stamp != 0 && (start == 0 || stamp > start) && (end == 0 || stamp < end);
}

// Applies records to `e` as a replay does; with `asLoaded` strings are cut
// at their first NUL, as the module reads them.
inline void ApplyRecords(const std::vector<JournalRecordBytes>& records, Entries* e,
                         bool asLoaded) {
    for (const JournalRecordBytes& r : records) {
        std::string key = asLoaded ? CText(r.key) : r.key;
        switch (r.code) {
            case JournalRecordBytes::Clear:
                e->clear();
                break;
            case JournalRecordBytes::Prune:
                for (auto it = e->begin(); it != e->end();) {
                    it = PruneTakes(it->second.second, r.start, r.end) ? e->erase(it)
                                                                       : std::next(it);
                }
                break;
            case JournalRecordBytes::Insert:
                (*e)[key] = {asLoaded ? CText(r.value) : r.value, r.stamp};
                break;
            case JournalRecordBytes::Remove:
                e->erase(key);
                break;
        }
    }
}

// Applies the complete records at the front of a journal's bytes to `e`,
// strings as stored; returns how many there were.
inline int ApplyJournal(const std::string& bytes, Entries* e) {
    JournalDecoding d = DecodeJournal(bytes);
    ApplyRecords(d.records, e, false);
    return static_cast<int>(d.records.size());
}

}  // namespace fb

#endif
