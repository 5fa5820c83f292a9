#ifndef COFRIN_VAULT_TOOL_VAULTSCAN_H
#define COFRIN_VAULT_TOOL_VAULTSCAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "VaultFormat.h"
#include "VaultFileReader.h"

// A vault file read record by record through the module's own reader, with
// everything the tool reports about it.

struct ScannedRecord {
    long offset;
    int32_t stamp;
    std::string key;  // the bytes as stored (a NUL among them is kept)
    std::string value;
};

struct VaultScan {
    std::string path;
    VaultError error = Vault_Ok;  // what the loader would return
    int openErrno = 0;            // Vault_NoFile: why
    long fileSize = -1;
    uint32_t magic = 0;
    uint16_t version = 0;
    int32_t count = 0;
    bool headerRead = false;
    std::vector<ScannedRecord> records;  // in file order
    long end = 0;                        // just past the last field read completely
    // Where reading stopped, when it failed.
    VaultFileField failedField = VaultField_None;
    long failedAt = 0;
    ScannedRecord partial{};  // the record being read when it failed
    size_t partialKeyLength = 0;
    size_t partialValueLength = 0;

    // The file is empty: a vault that was created but never saved, which
    // holds no entries (as the vault's open takes it), not a damaged file.
    bool NeverSaved() const { return error == Vault_Read && fileSize == 0; }
};

VaultScan ScanVaultFile(const std::string& path);

// One line on what stopped the reading ("" when error is Vault_Ok), e.g.
// "record 3 at offset 57 is cut short: the file ends inside the value
// (100 bytes from offset 64, 20 there)".
std::string DescribeScanError(const VaultScan& scan);

// The key as the loader stores it: the text before its first NUL.
std::string LoadedKey(const std::string& stored);

#endif
