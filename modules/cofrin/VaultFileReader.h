#ifndef COFRIN_VAULTFILEREADER_H
#define COFRIN_VAULTFILEREADER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "Binary.h"
#include "EntryLimits.h"
#include "VaultFormat.h"

// Reads a vault file (layout in VaultFormat.h) one record at a time, in one
// forward pass over a borrowed stream, and keeps count of the bytes consumed,
// so that a caller knows where each record starts and where reading stopped.
// The loader (ReadVaultFile) and the operator's tool both read through it.
//
// Use: ReadHeader(), then Next() until it returns false; Error() then tells
// how the reading ended (Vault_Ok when every counted record was read), and
// FailedField() / FailedAt() which field it stopped in and where that field
// starts. The reader never reads past the last counted record.
//
// A record is three stdio calls, its stamp and lengths, its key and its
// value (the header one per field); the key and value buffers are kept across
// records (the value buffer grows when a record needs more room), so a
// record allocates nothing in the common case.

// The fields of the file, in the order they are read.
enum VaultFileField {
    VaultField_None = 0,  // no failure
    VaultField_Magic,
    VaultField_Version,
    VaultField_Count,
    VaultField_Stamp,
    VaultField_KeyLength,
    VaultField_ValueLength,
    VaultField_Key,
    VaultField_Value,
};

// One entry record as stored. `key` and `value` hold the record's K and V
// bytes followed by a NUL the reader adds; a NUL among the stored bytes is
// kept, so keyLength / valueLength may exceed the strings' C lengths. The
// pointers are the reader's buffers: valid until the next Next().
struct VaultFileRecord {
    int64_t offset;  // of the record's first byte, its stamp
    int32_t stamp;
    const char* key;
    size_t keyLength;
    const char* value;
    size_t valueLength;
};

class VaultFileReader {
public:
    // Borrows `fp`, positioned at the start of the file; never closes it.
    explicit VaultFileReader(FILE* fp);
    ~VaultFileReader();
    VaultFileReader(const VaultFileReader&) = delete;
    VaultFileReader& operator=(const VaultFileReader&) = delete;

    // Reads magic, version and entry count. Vault_BadFile / Vault_OldFile
    // when magic or version differ (nothing after that field is read),
    // Vault_Read when the file ends inside the header, else Vault_Ok.
    VaultError ReadHeader();

    // The next counted record. False when all counted records were read (or
    // the count is 0 or less), when the header was not read successfully, or
    // when the file ends inside this record (Error() is then Vault_Read, and
    // `record` holds the fields read before the short one).
    bool Next(VaultFileRecord* record);

    VaultError Error() const { return m_Error; }
    VaultFileField FailedField() const { return m_FailedField; }
    // Where the field that failed starts (the magic / version field itself
    // for Vault_BadFile / Vault_OldFile).
    int64_t FailedAt() const { return m_FailedAt; }
    // Bytes consumed so far: just past the last field read completely.
    int64_t Offset() const { return m_Offset; }

    uint32_t Magic() const { return m_Magic; }
    uint16_t Version() const { return m_Version; }
    int32_t Count() const { return m_Count; }
    int32_t RecordsRead() const { return m_RecordsRead; }

private:
    // Counts a field that was read in full; records where reading stopped
    // otherwise.
    bool Field(bool ok, size_t bytes, VaultFileField field) {
        if (ok) {
            m_Offset += static_cast<int64_t>(bytes);
            return true;
        }
        return Fail(Vault_Read, field, m_Offset);
    }
    bool Fail(VaultError error, VaultFileField field, int64_t at);
    char* ValueBuffer(size_t needed);

    static const size_t kInitialValueBuffer = 256;

    BinaryReader m_Br;
    int64_t m_Offset;
    VaultError m_Error;
    VaultFileField m_FailedField;
    int64_t m_FailedAt;
    uint32_t m_Magic;
    uint16_t m_Version;
    int32_t m_Count;
    int32_t m_RecordsRead;
    bool m_HeaderOk;
    char m_Key[kMaxKeyLength + 1];
    char* m_Value;
    size_t m_ValueSize;
};

#endif
