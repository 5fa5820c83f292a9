#include "VaultFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Binary.h"
#include "EntryLimits.h"
#include "FileModes.h"
#include "FilePaths.h"
#include "FileStatus.h"
#include "Prefetch.h"
#include "RegularFiles.h"
#include "VaultFileReader.h"

namespace {

// Records built back to back in a buffer on the stack and handed to the
// stream a run at a time: per call, stdio costs far more than the bytes it
// copies, and a run at least as long as the stream's own buffer goes to the
// file without being copied into it. A record too long for the buffer goes
// field by field, after the run before it.
class RecordRun {
public:
    explicit RecordRun(BinaryWriter& w) : m_W(w), m_Used(0) {}

    // The first thing added: the buffer is empty.
    void AddHeader(uint32_t count) {
        Put(VAULT_MAGIC);
        Put(VAULT_VERSION);
        Put(count);
    }
    // False when a write to the stream failed.
    bool AddRecord(int32_t stamp, BlockString key, size_t k, BlockString value, size_t v) {
        size_t size = 7 + k + v;
        if (m_Used + size > kBytes && !Flush()) {
            return false;
        }
        if (size > kBytes) {
            return m_W.WriteInt32(stamp) && m_W.WriteUInt8(static_cast<uint8_t>(k)) &&
                   m_W.WriteUInt16(static_cast<uint16_t>(v)) && m_W.WriteChars(key.chars(), k) &&
                   m_W.WriteChars(value.chars(), v);
        }
        Put(stamp);
        Put(static_cast<uint8_t>(k));
        Put(static_cast<uint16_t>(v));
        Put(key.chars(), k);
        Put(value.chars(), v);
        return true;
    }
    bool Flush() {
        bool ok = m_W.WriteChars(m_Bytes, m_Used);
        m_Used = 0;
        return ok;
    }

private:
    static const size_t kBytes = 8192;

    template <typename T>
    void Put(T num) {
        m_Used = static_cast<size_t>(PutLittleEndian(m_Bytes + m_Used, num) - m_Bytes);
    }
    void Put(const char* bytes, size_t count) {
        m_Used = static_cast<size_t>(::PutBytes(m_Bytes + m_Used, bytes, count) - m_Bytes);
    }

    BinaryWriter& m_W;
    size_t m_Used;
    char m_Bytes[kBytes];
};

bool WriteRecords(BinaryWriter& w, VaultMap& map) {
    RecordRun run(w);
    run.AddHeader(static_cast<uint32_t>(map.elements()));
    // The blocks of a map filled by changes lie in the order they were made,
    // not in slot order: the block of the entry a few slots ahead is fetched
    // while this one is written, so the copies do not wait on them.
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
        BlockString key = it->key(), value = it->value();
        size_t k = key.length() < kMaxKeyLength ? key.length() : kMaxKeyLength;
        size_t v = value.length() < kMaxValueLength ? value.length() : kMaxValueLength;
        if (!run.AddRecord(it->stamp, key, k, value, v)) {
            return false;
        }
    }
    return run.Flush();
}

}  // namespace

VaultError ReadVaultFile(const char* path, VaultMap* map, uint32_t* anomalies) {
    if (anomalies) {
        *anomalies = VaultAnomaly_None;
    }
    FILE* fp = OpenStreamWithoutWaiting(path ? path : "", "rb");
    if (!fp) {
        return Vault_NoFile;
    }
    VaultError result;
    uint32_t found = VaultAnomaly_None;
    {
        VaultFileReader reader(fp);
        reader.ReadHeader();
        // The records come in the slot order of the map that saved them,
        // the order whose walks the loader does not take.
        VaultMap::Loader loader(*map);
        VaultFileRecord r;
        while (reader.Next(&r)) {
            // A NUL inside the bytes ends the string there.
            CharsAndLength key(r.key);
            size_t valueLength = strlen(r.value);
            size_t before = map->elements();
            StoreEntry(&loader, key, r.value, valueLength, r.stamp);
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

namespace {

// The memory of a map's strings: its arena, or each entry's block.
size_t StringBytes(const VaultMap& map) {
    if (map.arena()) {
        return map.arena()->bytesHeld();
    }
    size_t bytes = 0;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        if (const VaultEntry* e = t.slotPayload(i)) {
            bytes += e->strings.blockBytes();
        }
    }
    return bytes;
}

const size_t kSlotBytes = sizeof(VaultMap::Table::Entry) + 1;  // the slot and its tag

}  // namespace

size_t MapBytes(const VaultMap& map) {
    return map.table().slotBytes() + StringBytes(map);
}

size_t LeastLoadedBytes(const VaultMap& map) {
    // The density rule lets at most three quarters of the slots, and one,
    // be used.
    size_t entries = map.elements();
    size_t slots = entries > 1 ? (entries - 1) / 3 * 4 : 0;
    return slots * kSlotBytes + StringBytes(map);
}

size_t PlaceAsLoaded(VaultMap* map) {
    // The order and the steps of ReadVaultFile's StoreEntry, whose look-up
    // finds no equal key here: the slot each add takes, and each doubling on
    // the way, are the load's, and so is the loader that spares the walks
    // of a table filled in its own slot order. The table alone is built
    // anew, through the base map, which makes and moves no block: the blocks
    // stay where the map keeps them (its arena, or StringBlocks), and only
    // their slots move.
    VaultMap::Base loaded;
    {
        VaultMap::Base::Loader loader(loaded);
        for (VaultMap::iterator it = map->iter(); !it.empty(); it.next()) {
            BlockString key = it->key();
            CharsAndLength k(key.chars(), key.length());
            VaultMap::Insert i = loader.findForAdd(k);
            loader.add(i, k, static_cast<KeyValueBlock&&>(it->strings), it->stamp);
        }
    }
    map->swap(loaded);
    return MapBytes(*map);
}

SaveTarget::SaveTarget(const char* p)
    : path(p ? p : ""), temp(Concat(p ? p : "", ".tmp")), directory(ParentDirectory(p ? p : "")) {}

bool WriteVaultFile(const char* path, VaultMap& map, SaveSync sync) {
    if (!path || !*path) {
        return false;
    }
    return WriteVaultFile(SaveTarget(path), map, sync, nullptr);
}

bool WriteVaultFile(const SaveTarget& target, VaultMap& map, SaveSync sync, FileStatus* written) {
    const char* path = target.path.chars();
    const char* temp = target.temp.chars();
    if (!*path) {
        return false;
    }
    // The new file takes the old one's place, so it takes its owner, group
    // and permissions too, from its creation on: a vault its owner made
    // private stays private, and one saved by root (the operator's tool)
    // stays the server's (FileModes.h). A new vault's file gets
    // NewVaultFileBits. Made exclusively, which never follows a link at the
    // name.
    FileStatus old;
    bool replacing = StatusOfPath(path, &old);
    uint32_t bits = replacing ? old.mode & 07777 : NewVaultFileBits(target.directory.chars());
    const FileStatus* owner = replacing ? &old : nullptr;
    FILE* fp = CreateStreamWithBits(temp, true, bits, replacing, owner, "r+be");
    if (!fp && errno == EEXIST) {
        // Left by a save that never finished, or planted: unlinked, a link
        // goes and not what it points to.
        unlink(temp);
        fp = CreateStreamWithBits(temp, true, bits, replacing, owner, "r+be");
    }
    if (!fp) {
        return false;
    }
    BinaryWriter w(fp);
    bool ok = WriteRecords(w, map);
    ok = ok && fflush(fp) == 0 && (sync == Save_NoSync || fsync(fileno(fp)) == 0);
    FileStatus status;
    ok = ok && (!written || StatusOfDescriptor(fileno(fp), &status));
    // fclose reports a failed write-out of the last buffer; it always closes.
    ok = (fclose(fp) == 0) && ok;
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        // The caller reports why the save failed, not how the clean-up went.
        int err = errno;
        unlink(temp);
        errno = err;
        return false;
    }
    // The data is complete under its final name; a failed directory sync only
    // leaves the rename less durable against power loss, so it is not a
    // failed save.
    if (sync == Save_Durable) {
        SyncDirectory(target.directory.chars());
    }
    if (written) {
        *written = status;
    }
    return true;
}
