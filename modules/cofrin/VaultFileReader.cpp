/*
 * Pulls a header and then one record per call out of a stdio stream. Each read's outcome goes
 * through Field, which either advances m_Offset by the field's size or, through Fail, stores the
 * error and where the field starts. Next yields nothing until ReadHeader has succeeded, and
 * nothing more once m_Error is set.
 */
#include "VaultFileReader.h"

#include <string.h>

VaultFileReader::VaultFileReader(FILE* fp)
    : m_Br(fp),
      m_Offset(0),
      m_Error(Vault_Ok),
      m_FailedField(VaultField_None),
      m_FailedAt(0),
      m_Magic(0),
      m_Version(0),
      m_Count(0),
      m_RecordsRead(0),
      m_HeaderOk(false),
      m_Value(new char[kInitialValueBuffer]),
      m_ValueSize(kInitialValueBuffer) {
    m_Key[0] = '\0';
}

VaultFileReader::~VaultFileReader() {
    delete[] m_Value;
}

bool VaultFileReader::Fail(VaultError error, VaultFileField field, int64_t at) {
    m_Error = error;
    m_FailedField = field;
    m_FailedAt = at;
    return false;
}

// Growing frees the old buffer without copying it, so a pointer handed out earlier dangles; Next
// therefore sets the record's value again after this call.
char* VaultFileReader::ValueBuffer(size_t needed) {
    if (needed > m_ValueSize) {
        delete[] m_Value;
        m_Value = new char[needed];
        m_ValueSize = needed;
    }
    return m_Value;
}

VaultError VaultFileReader::ReadHeader() {
    if (!Field(m_Br.ReadUInt32(m_Magic), 4, VaultField_Magic)) {
        return m_Error;
    }
    if (m_Magic != VAULT_MAGIC) {
        // Field has already moved m_Offset past the magic to 4, so the field's start is passed
        // outright.
        Fail(Vault_BadFile, VaultField_Magic, 0);
        return m_Error;
    }
    if (!Field(m_Br.ReadUInt16(m_Version), 2, VaultField_Version)) {
        return m_Error;
    }
    if (m_Version != VAULT_VERSION) {
        Fail(Vault_OldFile, VaultField_Version, 4);
        return m_Error;
    }
    if (!Field(m_Br.ReadInt32(m_Count), 4, VaultField_Count)) {
        return m_Error;
    }
    m_HeaderOk = true;
    return Vault_Ok;
}

bool VaultFileReader::Next(VaultFileRecord* record) {
    if (!m_HeaderOk || m_Error != Vault_Ok || m_RecordsRead >= m_Count) {
        return false;
    }
    record->offset = m_Offset;
    record->key = m_Key;
    record->keyLength = 0;
    record->value = m_Value;
    record->valueLength = 0;
    // The stamp and both lengths in one call: a call costs far more than the
    // bytes. How many bytes arrived still names the field the file ended in.
    char head[7] = {};
    size_t got = m_Br.ReadUpTo(head, sizeof(head));
    if (got >= 4) {
        memcpy(&record->stamp, head, 4);
    }
    uint8_t k = static_cast<uint8_t>(head[4]);
    uint16_t v;
    memcpy(&v, head + 5, 2);
    // Order matters: each check that passes advances m_Offset and the first that fails ends the
    // chain. With got = 5, stamp and key length count, and the failure lies at the record's offset
    // + 5.
    if (!Field(got >= 4, 4, VaultField_Stamp) || !Field(got >= 5, 1, VaultField_KeyLength) ||
        !Field(got >= 7, 2, VaultField_ValueLength)) {
        return false;
    }
    record->keyLength = k;
    record->valueLength = v;
    if (!Field(m_Br.ReadChars(m_Key, k), k, VaultField_Key)) {
        return false;
    }
    // The extra byte is for the NUL: V = 65535 needs 65536.
    char* value = ValueBuffer(size_t(v) + 1);
    record->value = value;
    if (!Field(m_Br.ReadChars(value, v), v, VaultField_Value)) {
        return false;
    }
    m_Key[k] = '\0';
    value[v] = '\0';
    m_RecordsRead++;
    return true;
}
