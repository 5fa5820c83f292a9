#ifndef COFRIN_SHARED_OUTBOXRECORD_H
#define COFRIN_SHARED_OUTBOXRECORD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ByteBuffer.h"
#include "ShortCopy.h"

// One change of a shared vault on its way to Redis, as the outbox holds it
// in memory and in its file (SharedFile.h). Little-endian, no padding:
//
//   offset  size  field
//   0       1     code: 's' set, 'r' remove, 't' touch, 'p' prune removal,
//                 'i' increment (an add), 'a' acknowledgement, 'z' seed
//                 (memory only, never filed)
//   1       8     seq: the server's sequence number of the change (for 'a':
//                 every change up to it reached Redis; for 'z': the stamp's
//                 version, a seed having no sequence number)
//   9       8     version (HybridClock.h); 'a': 0
//   17      4     a: the stamp ('s', 't', 'i', 'z'), the prune's start
//                 ('p'), the time of the acknowledgement in seconds ('a'),
//                 else 0
//   21      4     b: the prune's end ('p'), the increment ('i'); for 'z' the
//                 kind ('v' or 't')
//   25      1     K: key length
//   26      2     V: value length ('s', 'z'; for 'i' the sum it left here,
//                 kept for the reader only), else 0
//   28      K     key bytes
//   28+K    V     value bytes
//
// Example, set "ab" = "x", seq 7, version 0x0102, stamp 100:
//   73 07 00 00 00 00 00 00 00 02 01 00 00 00 00 00 00 64 00 00 00
//   00 00 00 00 02 01 00 61 62 78
struct OutboxRecord {
    static const size_t kHeader = 28;

    char code = '\0';
    uint64_t seq = 0;
    uint64_t version = 0;
    int32_t a = 0;
    int32_t b = 0;
    const char* key = "";
    size_t keyLength = 0;
    const char* value = "";
    size_t valueLength = 0;

    size_t size() const { return kHeader + keyLength + valueLength; }
};

inline void PutLE(char* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; i++) {
        p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

inline uint64_t GetLE(const char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    }
    return v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the outbox stores fields as this machine holds them: little-endian");

// Writes the record's bytes at `p`, which has room for r.size(). Keys of
// more than 255 bytes and values of more than 65535 never reach here: the
// vault cuts them first. Every change of a shared vault comes here on the
// game thread: the fields go in with plain copies. The code byte goes in
// last, after a release barrier: where `p` is a shared mapping of a file
// whose tail is zeros (OutboxFile.h), a process killed part way through
// leaves a zero code byte, which reads as the end, and never a record whose
// fields are not all there.
inline __attribute__((always_inline)) void WriteOutboxFields(char* p, char code, uint64_t seq,
                                                             uint64_t version, int32_t a, int32_t b,
                                                             const char* key, size_t keyLength,
                                                             const char* value,
                                                             size_t valueLength) {
    uint8_t k = static_cast<uint8_t>(keyLength);
    uint16_t v = static_cast<uint16_t>(valueLength);
    memcpy(p + 1, &seq, 8);
    memcpy(p + 9, &version, 8);
    memcpy(p + 17, &a, 4);
    memcpy(p + 21, &b, 4);
    p[25] = static_cast<char>(k);
    memcpy(p + 26, &v, 2);
    CopyShortBytes(p + OutboxRecord::kHeader, key, keyLength);
    CopyShortBytes(p + OutboxRecord::kHeader + keyLength, value, valueLength);
    __atomic_store_n(p, code, __ATOMIC_RELEASE);
}

inline void WriteOutboxRecord(char* p, const OutboxRecord& r) {
    WriteOutboxFields(p, r.code, r.seq, r.version, r.a, r.b, r.key, r.keyLength, r.value,
                      r.valueLength);
}

// Appends the record's bytes to `out`; false when memory ran out.
inline bool AppendOutboxRecord(ByteBuffer* out, const OutboxRecord& r) {
    char* p = out->extend(r.size());
    if (!p) {
        return false;
    }
    WriteOutboxRecord(p, r);
    return true;
}

// Decodes the record at `p`, of which `left` bytes are there; the size it
// takes, or 0 when the bytes end inside it (a torn tail) or its code is
// unknown. Key and value point into `p`.
inline size_t ReadOutboxRecord(const char* p, size_t left, OutboxRecord* r) {
    if (left < OutboxRecord::kHeader) {
        return 0;
    }
    r->code = p[0];
    if (!strchr("srtpiaz", r->code) || r->code == '\0') {
        return 0;
    }
    r->seq = GetLE(p + 1, 8);
    r->version = GetLE(p + 9, 8);
    r->a = static_cast<int32_t>(GetLE(p + 17, 4));
    r->b = static_cast<int32_t>(GetLE(p + 21, 4));
    r->keyLength = static_cast<uint8_t>(p[25]);
    r->valueLength = static_cast<size_t>(GetLE(p + 26, 2));
    if (left < r->size()) {
        return 0;
    }
    r->key = p + OutboxRecord::kHeader;
    r->value = r->key + r->keyLength;
    return r->size();
}

// Whether a change read back from the file holds all its bytes. A power
// cut can leave a record's first page on the disk and not the next: the
// file's end was reserved ahead (OutboxFile.h), so the bytes missing read
// as zeros, not as the end of the file. No change has sequence number or
// version 0, and no key or value holds a NUL.
inline bool IsWholeOutboxRecord(const OutboxRecord& r) {
    if (r.code == 'a') {
        return true;
    }
    return r.seq != 0 && r.version != 0 && !memchr(r.key, '\0', r.keyLength) &&
           !memchr(r.value, '\0', r.valueLength);
}

#endif
