/*
 * Reads a vault file record by record and keeps what is needed to tell where and why the reading
 * stopped. ScanVaultFile fills a VaultScan from the reader; DescribeScanError words the failure
 * from that alone, without opening the file again, and takes the failed field's name and size from
 * FieldName and FieldSize.
 */
#include "VaultScan.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "FileSafety.h"

namespace {

// Lowest byte first: 0x11223344 gives "44 33 22 11".
std::string Hex4(uint32_t magic) {
    char buf[16];
    snprintf(buf, sizeof(buf), "%02x %02x %02x %02x", magic & 0xff, (magic >> 8) & 0xff,
             (magic >> 16) & 0xff, magic >> 24);
    return buf;
}

const char* FieldName(VaultFileField f) {
    switch (f) {
        case VaultField_Magic:
            return "the magic";
        case VaultField_Version:
            return "the version";
        case VaultField_Count:
            return "the entry count";
        case VaultField_Stamp:
            return "the stamp";
        case VaultField_KeyLength:
            return "the key length";
        case VaultField_ValueLength:
            return "the value length";
        case VaultField_Key:
            return "the key";
        case VaultField_Value:
            return "the value";
        default:
            return "?";
    }
}

// The fixed sizes make a header of 10 bytes (4 + 2 + 4) and 7 bytes in each record besides its key
// and value (4 + 1 + 2), the same sums ForEachInSaveOrder counts with.
size_t FieldSize(const VaultScan& s) {
    switch (s.failedField) {
        case VaultField_Magic:
        case VaultField_Count:
        case VaultField_Stamp:
            return 4;
        case VaultField_Version:
        case VaultField_ValueLength:
            return 2;
        case VaultField_KeyLength:
            return 1;
        case VaultField_Key:
            return s.partialKeyLength;
        case VaultField_Value:
            return s.partialValueLength;
        default:
            return 0;
    }
}

}  // namespace

VaultScan ScanVaultFile(const std::string& path) {
    VaultScan scan;
    scan.path = path;
    FILE* fp = OpenRegularForReading(path);
    if (!fp) {
        scan.error = Vault_NoFile;
        // Taken at once, before another call can change errno; DescribeScanError needs it for its
        // message.
        scan.openErrno = errno;
        return scan;
    }
    struct stat st;
    // If fstat fails, fileSize stays -1, so NeverSaved() does not mistake an unknown size for an
    // empty file.
    if (fstat(fileno(fp), &st) == 0) {
        scan.fileSize = static_cast<long>(st.st_size);
    }
    VaultFileReader reader(fp);
    scan.error = reader.ReadHeader();
    scan.magic = reader.Magic();
    scan.version = reader.Version();
    scan.count = reader.Count();
    scan.headerRead = scan.error == Vault_Ok;
    VaultFileRecord r;
    while (reader.Next(&r)) {
        // The strings are copies because `r` is filled again for the next record.
        scan.records.push_back(ScannedRecord{static_cast<long>(r.offset), r.stamp,
                                             std::string(r.key, r.keyLength),
                                             std::string(r.value, r.valueLength)});
    }
    // When the header failed, the error ReadHeader gave stands.
    if (scan.headerRead) {
        scan.error = reader.Error();
    }
    // Of the unfinished record only the offset, the stamp and the two lengths are taken;
    // partial.key and partial.value stay empty.
    if (scan.error == Vault_Read && scan.headerRead) {
        scan.partial.offset = static_cast<long>(r.offset);
        scan.partial.stamp = r.stamp;
        scan.partialKeyLength = r.keyLength;
        scan.partialValueLength = r.valueLength;
    }
    scan.failedField = reader.FailedField();
    scan.failedAt = static_cast<long>(reader.FailedAt());
    scan.end = static_cast<long>(reader.Offset());
    fclose(fp);
    return scan;
}

std::string DescribeScanError(const VaultScan& s) {
    char buf[256];
    switch (s.error) {
        case Vault_Ok:
            return "";
        case Vault_NoFile:
            return OpenFailure(s.path, s.openErrno);
        case Vault_BadFile:
            return "not a vault file: offset 0: magic " + Hex4(s.magic) + ", expected " +
                   Hex4(VAULT_MAGIC);
        case Vault_OldFile:
            snprintf(buf, sizeof(buf), "offset 4: format version 0x%04x, this build reads 0x%04x",
                     s.version, VAULT_VERSION);
            return buf;
        case Vault_Read:
            break;
    }
    // With a size of 84 and a failure at offset 64, 20 bytes are there. An unknown size, or a
    // failure at or past the end, gives 0 rather than a negative number.
    long there = s.fileSize >= 0 && s.fileSize > s.failedAt ? s.fileSize - s.failedAt : 0;
    size_t need = FieldSize(s);
    // Tested before headerRead, since an empty file has no header either and would be reported as
    // truncated.
    if (s.fileSize == 0) {
        return "empty file: no header (a vault that was created but never saved)";
    }
    if (!s.headerRead) {
        snprintf(buf, sizeof(buf),
                 "truncated header: the file ends inside %s (%zu bytes from offset %ld, %ld there)",
                 FieldName(s.failedField), need, s.failedAt, there);
    } else {
        // `records` holds the complete ones only, so after two of them the broken one is record 3.
        snprintf(buf, sizeof(buf),
                 "record %zu of %d at offset %ld is cut short: the file ends inside %s (%zu bytes "
                 "from offset %ld, %ld there)",
                 s.records.size() + 1, s.count, s.partial.offset, FieldName(s.failedField), need,
                 s.failedAt, there);
    }
    return buf;
}

std::string LoadedKey(const std::string& stored) {
    // Without a NUL, find gives npos and substr returns the whole string.
    return stored.substr(0, stored.find('\0'));
}
