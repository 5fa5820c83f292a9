#include "VaultLock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

namespace {

// The kernel's table of file locks, /proc/locks, one lock a line:
//     "3: FLOCK  ADVISORY  WRITE 30701 00:1c:14867894 0 EOF"
// (a waiter's line has "->" before its type; an OFDLCK line names no
// process, -1). The device is the kernel's major:minor in hex, which st_dev
// encodes with the minor's low byte in bits 0-7, the major in bits 8-19 and
// the minor's rest from bit 20 up.
// Returns 1 when a lock on `file` is listed, 0 when none is, -1 when the
// table cannot be read; *holder gets the listed process id, or 0 when the
// line names none.
int LockListedFor(const FileStatus& file, pid_t* holder) {
    *holder = 0;
    FILE* table = fopen("/proc/locks", "re");
    if (!table) {
        return -1;
    }
    uint32_t fileMajor =
        static_cast<uint32_t>(((file.device >> 8) & 0xfff) | ((file.device >> 32) & ~0xfffu));
    uint32_t fileMinor =
        static_cast<uint32_t>((file.device & 0xff) | ((file.device >> 12) & ~0xffu));
    int listed = 0;
    char line[256];
    while (listed == 0 && fgets(line, sizeof(line), table)) {
        char type[16];
        long pid;
        unsigned int major, minor;
        unsigned long long inode;
        if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", type, &pid, &major, &minor, &inode) ==
                5 &&
            strcmp(type, "->") != 0 && major == fileMajor && minor == fileMinor &&
            inode == file.inode) {
            listed = 1;
            *holder = pid > 0 ? static_cast<pid_t>(pid) : 0;
        }
    }
    fclose(table);
    return listed;
}

// Whether /proc/<pid>/fdinfo/<fd> lists a lock ("lock:\t1: ..."), which
// the kernel shows for the locks an open file description holds.
bool DescriptorHoldsALock(const char* pid, const char* fd) {
    char path[600];
    snprintf(path, sizeof(path), "/proc/%s/fdinfo/%s", pid, fd);
    FILE* info = fopen(path, "re");
    if (!info) {
        return false;
    }
    bool locked = false;
    char line[256];
    while (!locked && fgets(line, sizeof(line), info)) {
        locked = strncmp(line, "lock:", 5) == 0;
    }
    fclose(info);
    return locked;
}

bool IsProcessId(const char* name) {
    if (!*name) {
        return false;
    }
    for (const char* c = name; *c; c++) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// For a lock whose table line names no process (one held by an open file
// description, which any process sharing it may hold): the first process,
// other than this one, with a descriptor of `file` that holds a lock, found
// through /proc/<pid>/fd; 0 when none is seen. It reads a few entries per
// descriptor of every process it may look at, so it runs only when a
// refusal is told.
pid_t HolderByDescriptors(const FileStatus& file) {
    DIR* proc = opendir("/proc");
    if (!proc) {
        return 0;
    }
    const long self = static_cast<long>(getpid());
    pid_t holder = 0;
    for (struct dirent* p = readdir(proc); p && holder == 0; p = readdir(proc)) {
        if (!IsProcessId(p->d_name) || atol(p->d_name) == self) {
            continue;
        }
        char fds[300];
        snprintf(fds, sizeof(fds), "/proc/%s/fd", p->d_name);
        DIR* dir = opendir(fds);
        if (!dir) {
            continue;
        }
        for (struct dirent* f = readdir(dir); f && holder == 0; f = readdir(dir)) {
            char link[600];
            snprintf(link, sizeof(link), "%s/%s", fds, f->d_name);
            FileStatus open;
            if (IsProcessId(f->d_name) && StatusOfPath(link, &open) && SameFile(open, file) &&
                DescriptorHoldsALock(p->d_name, f->d_name)) {
                holder = static_cast<pid_t>(atol(p->d_name));
            }
        }
        closedir(dir);
    }
    closedir(proc);
    return holder;
}

}  // namespace

pid_t VaultLockHolder(const char* vaultPath) {
    AString path = VaultLockPathFor(vaultPath);
    int fd = open(path.chars(), kLockOpenFlags);
    if (fd < 0) {
        return 0;
    }
    FileStatus lockFile;
    pid_t holder = 0;
    if (StatusOfDescriptor(fd, &lockFile) && LockListedFor(lockFile, &holder) == 1 && holder == 0) {
        holder = HolderByDescriptors(lockFile);
    }
    close(fd);
    return holder;
}

bool VaultIsHeldElsewhere(const char* vaultPath) {
    AString path = VaultLockPathFor(vaultPath);
    int fd = open(path.chars(), kLockOpenFlags);
    if (fd < 0) {
        return false;
    }
    // Reading the kernel's table takes no lock, so it can never make an
    // owner's Take fail; only where the table is out of reach does the probe
    // take a shared lock for an instant.
    FileStatus lockFile;
    pid_t holder;
    int listed = StatusOfDescriptor(fd, &lockFile) ? LockListedFor(lockFile, &holder) : -1;
    bool held =
        listed >= 0 ? listed == 1 : flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}
