#include "VaultLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FilePaths.h"
#include "FileStatus.h"

namespace {

const char kLockExtension[] = ".lock";

// O_NONBLOCK keeps a FIFO planted at the name from stalling the open; the
// lock never reads, so the flag changes nothing else.
const int kLockOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Attempts at a lock file that keeps being removed under us; each removal
// means another owner came and went in between, so a few suffice.
const int kTakeAttempts = 16;

bool IsRegularFile(int fd, FileStatus* status) {
    if (!StatusOfDescriptor(fd, status)) {
        return false;
    }
    if (!S_ISREG(status->mode)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

AString VaultLockPathFor(const char* vaultPath) {
    return Concat(vaultPath ? vaultPath : "", kLockExtension);
}

VaultLockResult VaultLock::Take(const char* vaultPath) {
    Release();
    if (!vaultPath || !*vaultPath) {
        errno = ENOENT;
        return VaultLock_Failed;
    }
    AString path = VaultLockPathFor(vaultPath);
    for (int attempt = 0; attempt < kTakeAttempts; attempt++) {
        int fd = open(path.chars(), kLockOpenFlags | O_CREAT, 0644);
        if (fd < 0) {
            return VaultLock_Failed;
        }
        FileStatus locked;
        if (!IsRegularFile(fd, &locked)) {
            int err = errno;
            close(fd);
            errno = err;
            return VaultLock_Failed;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            close(fd);
            errno = err;
            return err == EWOULDBLOCK ? VaultLock_Busy : VaultLock_Failed;
        }
        // The previous owner removes the file before it lets go: a lock on a
        // file the name no longer leads to owns nothing.
        FileStatus named;
        if (StatusOfLink(path.chars(), &named) && SameFile(named, locked)) {
            m_Fd = fd;
            m_Path = path;
            return VaultLock_Taken;
        }
        close(fd);
    }
    errno = EAGAIN;
    return VaultLock_Failed;
}

void VaultLock::Release() {
    if (m_Fd < 0) {
        return;
    }
    // Removed while still held, and only when the name still leads to our
    // file, so that no later owner's file is ever removed.
    FileStatus mine, named;
    if (StatusOfDescriptor(m_Fd, &mine) && StatusOfLink(m_Path.chars(), &named) &&
        SameFile(mine, named)) {
        unlink(m_Path.chars());
    }
    close(m_Fd);
    m_Fd = -1;
    m_Path = AString();
}

void VaultLock::TakeOver(VaultLock& other) {
    if (&other == this) {
        return;
    }
    Release();
    m_Fd = other.m_Fd;
    m_Path = static_cast<AString&&>(other.m_Path);
    other.m_Fd = -1;
}

bool VaultIsHeldElsewhere(const char* vaultPath) {
    AString path = VaultLockPathFor(vaultPath);
    int fd = open(path.chars(), kLockOpenFlags);
    if (fd < 0) {
        return false;
    }
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}
