#ifndef COFRIN_JOURNALFORMAT_H
#define COFRIN_JOURNALFORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "EntryLimits.h"

// The journal file: a write-ahead log of one vault's changes, one record per
// change, written before the change is made in memory.
//
// There is no header, magic, version or trailer: the file is zero or more
// records back to back from offset 0 to its end, and a newly begun journal is
// an empty file. A record is a one-byte operation code followed by its
// operands, with no padding. Integers are little-endian; stamps and bounds
// are 32-bit signed seconds since the epoch (0 = permanent).
//
//   code  record  operands, in order                                  size
//   ----  ------  --------------------------------------------------  ---------
//   01    clear   -                                                   1
//   02    prune   int32 start, int32 end                              9
//   03    insert  int32 stamp, uint8 K, K key bytes,                  8 + K + V
//                 uint16 V, V value bytes
//   04    remove  uint8 K, K key bytes                                2 + K
//
// The insert's stamp comes before its key, and the value's length after the
// key's bytes. Strings carry no terminator; a key is at most 255 bytes and a
// value at most 65535, the most their length fields hold. The writer writes
// the first 255 / 65535 bytes of a longer string with the matching length,
// so a length field always agrees with the bytes after it.
//
// Examples, in hex:
//   clear                                  01
//   prune start 0, end 200                 02 00 00 00 00 c8 00 00 00
//   insert abc = xy, stamp 100             03 64 00 00 00 03 61 62 63 02 00 78 79
//   insert k = "" (empty), stamp 0         03 00 00 00 00 01 6b 00 00
//   remove abc                             04 03 61 62 63
//   prune start -1, end -2                 02 ff ff ff ff fe ff ff ff
//
// Reading: a record takes effect only once every operand was read, so a
// record cut short by a crash (stdio writes the file a buffer at a time) is
// ignored. Any other code (00, 05..ff) ends the replay: nothing after it is
// read. The K (V) bytes read are taken as a C string, i.e. the text before
// their first NUL. There is no checksum: a wrong length would misread every
// record after it, which is why the writer never writes one.
//
// A torn record is exactly one that the file ends inside: its code was read
// and an operand runs past the end, so nothing follows it. That is the trace
// a crash leaves, and the only one this format can tell: a length damaged
// into one that runs past the end reads the same. A replay that stops
// anywhere else (at an unknown code, or a failed read) leaves bytes it never
// applied; the vault keeps a copy of such a journal (StoppedJournal.h).

enum JOp : uint8_t {
    Journal_Nop = 0,  // never written; replay stops at it
    Journal_Clear = 1,
    Journal_Prune = 2,
    Journal_Insert = 3,
    Journal_Remove = 4,
    Journal_TotalOps = 5,  // the number of codes; never written
};

// How a string is written: its length in the width named, then its bytes.
enum Encode {
    Encode_Small = 0,   // uint8 length: keys
    Encode_Medium = 1,  // uint16 length: values
};

inline size_t EncodeMaxLength(Encode enc) {
    return enc == Encode_Small ? kMaxKeyLength : kMaxValueLength;
}

// The number of bytes of a string of `length` that the encoding stores.
inline size_t EncodedLength(size_t length, Encode enc) {
    size_t max = EncodeMaxLength(enc);
    return length < max ? length : max;
}

#endif
