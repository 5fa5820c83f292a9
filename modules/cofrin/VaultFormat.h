#ifndef COFRIN_VAULTFORMAT_H
#define COFRIN_VAULTFORMAT_H

#include <stdint.h>

// The vault file: a snapshot of all entries of one vault.
//
// All integers are little-endian, with no padding between fields, and there
// is no checksum or trailer.
//
//     offset size type    field
//     0      4    uint32  magic 0x634F4652 (bytes 52 46 4F 63)
//     4      2    uint16  version 0x0200 (bytes 00 02)
//     6      4    int32   entry count; 0 or less means no records
//     10     ...          `count` entry records, back to back:
//
//     0      4    int32   stamp (seconds since the epoch; 0 = permanent)
//     4      1    uint8   K, key length
//     5      2    uint16  V, value length
//     7      K    bytes   key, no terminator
//     7+K    V    bytes   value, no terminator
//
// Records follow the map's slot order. Keys and values hold no NUL byte; a
// reader that meets one ends the string there. Bytes after the last counted
// record are never loaded (the loader only notes that they are there, and
// the vault keeps such a file aside before saving over it: VaultFile.h).
//
// Examples, in hex:
//   empty map                  52 46 4F 63 00 02 00 00 00 00
//   one entry abc = xy,        52 46 4F 63 00 02 01 00 00 00
//     stamp 100                64 00 00 00 03 02 00 61 62 63 78 79

static const uint32_t VAULT_MAGIC = 0x634F4652;
static const uint16_t VAULT_VERSION = 0x0200;

// How a load ended.
enum VaultError : uint32_t {
    Vault_Ok = 0,       // header read; count <= 0, or all counted records read
    Vault_NoFile = 1,   // the file cannot be opened for reading
    Vault_BadFile = 2,  // the first four bytes are not the magic
    Vault_OldFile = 3,  // another format version
    Vault_Read = 4,     // the file ends (or a read fails) inside the header or a record
};

#endif
