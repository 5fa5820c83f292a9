#include "CofrinFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Binary.h"
#include "Prefetch.h"
#include "VaultFileReader.h"

namespace {

const char kVaultExtension[] = ".vault";
const char kJournalExtension[] = ".journal";

// a + b as a new string.
AString Concat(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* buf = new char[la + lb + 1];
    memcpy(buf, a, la);
    memcpy(buf + la, b, lb + 1);
    AString s(buf, la + lb);
    delete[] buf;
    return s;
}

// Makes a rename or a new file in the directory of `path` durable.
bool SyncParentDirectory(const char* path) {
    const char* slash = strrchr(path, '/');
    AString dir = slash == nullptr ? AString(".")
                  : slash == path  ? AString("/")
                                   : AString(path, static_cast<size_t>(slash - path));
    int fd = open(dir.chars(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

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
            PrefetchLine(ahead->key.chars());
            PrefetchLine(ahead->value.value.chars());
            ahead.next();
        }
        // The vault never stores longer strings; the clamp keeps a map filled
        // by other code from writing a length that disagrees with its bytes.
        size_t k = it->key.length() < kMaxKeyLength ? it->key.length() : kMaxKeyLength;
        size_t v =
            it->value.value.length() < kMaxValueLength ? it->value.value.length() : kMaxValueLength;
        if (!w.WriteInt32(it->value.stamp) || !w.WriteUInt8(static_cast<uint8_t>(k)) ||
            !w.WriteUInt16(static_cast<uint16_t>(v)) || !w.WriteChars(it->key.chars(), k) ||
            !w.WriteChars(it->value.value.chars(), v)) {
            return false;
        }
    }
    return true;
}

// Offers `claim` the names "<path>.bad-<unix time>", then with "-2", "-3",
// ... added, until it takes one (true) or fails for another reason than the
// name being taken (EEXIST). `claim` must never replace an existing file.
template <typename Claim>
bool ClaimBadName(const char* path, AString* name, Claim claim) {
    char suffix[48];
    snprintf(suffix, sizeof(suffix), ".bad-%ld", static_cast<long>(time(nullptr)));
    AString base = Concat(path, suffix);
    *name = base;
    for (int n = 2; n < 1000; n++) {
        errno = 0;
        if (claim(name->chars())) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        char more[16];
        snprintf(more, sizeof(more), "-%d", n);
        *name = Concat(base.chars(), more);
    }
    return false;
}

}  // namespace

VaultError ReadVaultFile(const char* path, VaultMap* map) {
    FILE* fp = fopen(path ? path : "", "rb");
    if (!fp) {
        return Vault_NoFile;
    }
    VaultError result;
    {
        VaultFileReader reader(fp);
        reader.ReadHeader();
        VaultFileRecord r;
        while (reader.Next(&r)) {
            // A NUL inside the bytes ends the string there.
            StoreEntry(map, CharsAndLength(r.key), r.value, strlen(r.value), r.stamp);
        }
        result = reader.Error();
    }
    fclose(fp);
    return result;
}

bool WriteVaultFile(const char* path, VaultMap& map, SaveSync sync) {
    if (!path || !*path) {
        return false;
    }
    AString temp = Concat(path, ".tmp");
    FILE* fp = fopen(temp.chars(), "wb");
    if (!fp) {
        return false;
    }
    // The new file takes the old one's place, so it takes its permissions
    // too: a vault its owner made private stays private.
    struct stat old;
    if (stat(path, &old) == 0) {
        fchmod(fileno(fp), old.st_mode & 07777);
    }
    BinaryWriter w(fp);
    bool ok = WriteRecords(w, map);
    ok = ok && (sync == Save_NoSync || (fflush(fp) == 0 && fsync(fileno(fp)) == 0));
    // fclose reports a failed write-out of the last buffer; it always closes.
    ok = (fclose(fp) == 0) && ok;
    ok = ok && rename(temp.chars(), path) == 0;
    if (!ok) {
        unlink(temp.chars());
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

AString JournalPathFor(const char* vaultPath) {
    const char* path = vaultPath ? vaultPath : "";
    size_t length = strlen(path);
    const size_t extension = sizeof(kVaultExtension) - 1;
    if (length >= extension && strcmp(path + length - extension, kVaultExtension) == 0) {
        AString stem(path, length - extension);
        return Concat(stem.chars(), kJournalExtension);
    }
    return Concat(path, kJournalExtension);
}

bool PreserveUnreadableFile(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || st.st_size == 0) {
        return true;
    }
    int in = open(path, O_RDONLY);
    if (in < 0) {
        return false;
    }
    AString copy;
    int out = -1;
    ClaimBadName(path, &copy, [&out](const char* name) {
        out = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        return out >= 0;
    });
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[16384];
    for (;;) {
        ssize_t got = read(in, buf, sizeof(buf));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buf + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) {
            break;
        }
    }
    ok = ok && fsync(out) == 0;
    ok = (close(out) == 0) && ok;
    close(in);
    if (!ok) {
        // A partial copy is not a copy; the original stays where it is.
        unlink(copy.chars());
        return false;
    }
    SyncParentDirectory(path);
    return true;
}

bool SetAsideUnreadableFile(const char* path) {
    AString aside;
    // link() refuses an existing name, so nothing is ever overwritten.
    if (!ClaimBadName(path, &aside, [path](const char* name) { return link(path, name) == 0; })) {
        return false;
    }
    unlink(path);
    SyncParentDirectory(path);
    return true;
}
