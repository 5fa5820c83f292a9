#include "FileRescue.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "FilePaths.h"
#include "FileStatus.h"
#include "RegularFiles.h"

namespace {

const char kVaultExtension[] = ".vault";
const char kJournalExtension[] = ".journal";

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

bool PreserveUnreadableFile(const char* path, AString* kept, uint32_t allowedBits) {
    if (kept) {
        *kept = AString();
    }
    if (!path) {
        return true;
    }
    int in = OpenRegularDescriptor(path, O_RDONLY);
    if (in < 0) {
        return errno == ENOENT;
    }
    FileStatus st;
    bool known = StatusOfDescriptor(in, &st);
    if (known && st.size == 0) {
        close(in);
        return true;
    }
    mode_t mode = static_cast<mode_t>((known ? st.mode & 0777 : 0600) & allowedBits);
    AString copy;
    int out = -1;
    ClaimBadName(path, &copy, [&out](const char* name) {
        out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return out >= 0;
    });
    if (out < 0) {
        close(in);
        return false;
    }
    // The creation mode passes through the umask; the copy gets exactly the
    // original's bits, before any byte is in it. Should that fail it stays
    // 0600, readable by no more than before.
    fchmod(out, mode);
    bool ok = CopyBytes(in, out);
    ok = ok && fsync(out) == 0;
    ok = (close(out) == 0) && ok;
    close(in);
    if (!ok) {
        // A partial copy is not a copy; the original stays where it is.
        unlink(copy.chars());
        return false;
    }
    SyncParentDirectory(path);
    if (kept) {
        *kept = copy;
    }
    return true;
}

bool LinkAside(const char* path, AString* aside) {
    // link() refuses an existing name, so nothing is ever overwritten.
    return ClaimBadName(path, aside, [path](const char* name) { return link(path, name) == 0; });
}

bool SetAsideUnreadableFile(const char* path, AString* moved) {
    AString aside;
    if (!LinkAside(path, &aside)) {
        return false;
    }
    unlink(path);
    SyncParentDirectory(path);
    if (moved) {
        *moved = aside;
    }
    return true;
}
