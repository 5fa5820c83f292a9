#include "VaultFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Binary.h"
#include "EntryLimits.h"
#include "FilePaths.h"
#include "FileStatus.h"
#include "Prefetch.h"
#include "VaultFileReader.h"

namespace {

bool WriteRecords(BinaryWriter& w, VaultMap& map) {
    if (!w.WriteUInt32(VAULT_MAGIC) || !w.WriteUInt16(VAULT_VERSION) ||
        !w.WriteUInt32(static_cast<uint32_t>(map.elements()))) {
        return false;
    }
    // The strings of a map filled by changes lie in the order they were
    // made, not in slot order: those of the entry a few slots ahead are
    // fetched while this one is written, so the writes do not wait on them.
    const int kAhead = 8;
    VaultMap::iterator ahead = map.iter();
    for (int n = 0; n < kAhead && !ahead.empty(); n++) {
        ahead.next();
    }
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        if (!ahead.empty()) {
            PrefetchLine(ahead->strings.blockStart());
            ahead.next();
        }
        // The vault never stores longer strings; the clamp keeps a map filled
        // by other code from writing a length that disagrees with its bytes.
        size_t k = it->key().length() < kMaxKeyLength ? it->key().length() : kMaxKeyLength;
        size_t v = it->value().length() < kMaxValueLength ? it->value().length() : kMaxValueLength;
        if (!w.WriteInt32(it->stamp) || !w.WriteUInt8(static_cast<uint8_t>(k)) ||
            !w.WriteUInt16(static_cast<uint16_t>(v)) || !w.WriteChars(it->key().chars(), k) ||
            !w.WriteChars(it->value().chars(), v)) {
            return false;
        }
    }
    return true;
}

}  // namespace

VaultError ReadVaultFile(const char* path, VaultMap* map, uint32_t* anomalies) {
    if (anomalies) {
        *anomalies = VaultAnomaly_None;
    }
    FILE* fp = fopen(path ? path : "", "rb");
    if (!fp) {
        return Vault_NoFile;
    }
    VaultError result;
    uint32_t found = VaultAnomaly_None;
    {
        VaultFileReader reader(fp);
        reader.ReadHeader();
        VaultFileRecord r;
        while (reader.Next(&r)) {
            // A NUL inside the bytes ends the string there.
            CharsAndLength key(r.key);
            size_t valueLength = strlen(r.value);
            size_t before = map->elements();
            StoreEntry(map, key, r.value, valueLength, r.stamp);
            if (key.length() != r.keyLength || map->elements() == before) {
                found |= VaultAnomaly_KeysMerge;
            }
            if (valueLength != r.valueLength) {
                found |= VaultAnomaly_ValueCut;
            }
        }
        result = reader.Error();
        if (result == Vault_Ok && reader.Count() < 0) {
            found |= VaultAnomaly_NegativeCount;
        }
        // One byte past the last counted record tells whether more follow;
        // the records loaded are the same whatever it finds.
        char extra;
        if (result == Vault_Ok && fread_unlocked(&extra, 1, 1, fp) == 1) {
            found |= VaultAnomaly_BytesAfter;
        }
    }
    fclose(fp);
    if (anomalies && result == Vault_Ok) {
        *anomalies = found;
    }
    return result;
}

bool WriteVaultFile(const char* path, VaultMap& map, SaveSync sync) {
    if (!path || !*path) {
        return false;
    }
    AString temp = Concat(path, ".tmp");
    // "x": O_CREAT | O_EXCL, which never follows a link at the name; "e":
    // close on exec.
    FILE* fp = fopen(temp.chars(), "wbxe");
    if (!fp && errno == EEXIST) {
        // Left by a save that never finished, or planted: unlinked, a link
        // goes and not what it points to.
        unlink(temp.chars());
        fp = fopen(temp.chars(), "wbxe");
    }
    if (!fp) {
        return false;
    }
    // The new file takes the old one's place, so it takes its permissions
    // too: a vault its owner made private stays private.
    FileStatus old;
    if (StatusOfPath(path, &old)) {
        fchmod(fileno(fp), old.mode & 07777);
    }
    BinaryWriter w(fp);
    bool ok = WriteRecords(w, map);
    ok = ok && (sync == Save_NoSync || (fflush(fp) == 0 && fsync(fileno(fp)) == 0));
    // fclose reports a failed write-out of the last buffer; it always closes.
    ok = (fclose(fp) == 0) && ok;
    ok = ok && rename(temp.chars(), path) == 0;
    if (!ok) {
        // The caller reports why the save failed, not how the clean-up went.
        int err = errno;
        unlink(temp.chars());
        errno = err;
        return false;
    }
    // The data is complete under its final name; a failed directory sync only
    // leaves the rename less durable against power loss, so it is not a
    // failed save.
    if (sync == Save_Durable) {
        SyncParentDirectory(path);
    }
    return true;
}
