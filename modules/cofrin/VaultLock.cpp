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

#include "FileControl.h"
#include "FileModes.h"
#include "FilePaths.h"
#include "FileStatus.h"

namespace {

const char kLockExtension[] = ".lock";

// O_NONBLOCK keeps a FIFO planted at the name from stalling the open; the
// lock never reads or writes, so the flag changes nothing else. The owner
// opens the file for writing, which its write lock needs; a probe reads.
const int kProbeOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
const int kTakeOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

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

// A write lock on the whole file, held by the open file description: another
// description of the file conflicts with it, in this process too, and a
// descriptor opened read-only cannot take it (EBADF). Kernels older than 3.15
// know no such lock (EINVAL): there the lock is an flock(2), as exclusive,
// which a read-only descriptor can take too.
int LockWholeFile(int fd) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (FileLockControl(fd, F_OFD_SETLK, &whole) == 0) {
        return 0;
    }
    if (errno == EINVAL) {
        return flock(fd, LOCK_EX | LOCK_NB);
    }
    // Busy is EAGAIN (or EACCES) from fcntl, EWOULDBLOCK from flock.
    if (errno == EACCES) {
        errno = EWOULDBLOCK;
    }
    return -1;
}

// Whoever may open the lock file may keep its owner out: a read lock, or on
// an old kernel the flock, needs only reading. So the lock file is readable
// only by those who may write it, and writable by those who may write the
// vault file: of each of the vault file's owner, group and other bits it
// keeps read and write where write is set, and nothing where it is not
// (0644 -> 0600, 0664 -> 0660).
uint32_t LockFileBits(uint32_t vaultBits) {
    uint32_t bits = 0;
    for (uint32_t writeBit = S_IWUSR, shift = 0; shift < 9; writeBit >>= 3, shift += 3) {
        if (vaultBits & writeBit) {
            bits |= (S_IRUSR | S_IWUSR) >> shift;
        }
    }
    return bits;
}

// A new lock file is made with its bits; one left behind is given them, and
// the vault file's owner and group, once held. With no vault file yet, the
// bits are those a new vault file gets less what the umask took (a lock file
// left behind loses bits only).
void GiveLockFileItsBits(int fd, const FileStatus& lockFile, const FileStatus& vault, bool exists,
                         uint32_t bits) {
    uint32_t now = lockFile.mode & 07777;
    if (exists) {
        if (now != bits || lockFile.owner != vault.owner || lockFile.group != vault.group) {
            TakeOwnerAndBits(fd, vault, bits);
        }
        return;
    }
    uint32_t narrowed = LockFileBits(now & bits);
    if (now != narrowed) {
        fchmod(fd, static_cast<mode_t>(narrowed));
    }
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
    FileStatus vault;
    bool vaultExists;
    const uint32_t bits = LockFileBits(VaultFileBits(vaultPath, &vault, &vaultExists));
    for (int attempt = 0; attempt < kTakeAttempts; attempt++) {
        int fd = open(path.chars(), kTakeOpenFlags | O_CREAT, static_cast<mode_t>(bits));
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
        if (LockWholeFile(fd) != 0) {
            int err = errno;
            close(fd);
            errno = err;
            return err == EWOULDBLOCK ? VaultLock_Busy : VaultLock_Failed;
        }
        // The previous owner removes the file before it lets go: a lock on a
        // file the name no longer leads to owns nothing.
        FileStatus named;
        if (StatusOfLink(path.chars(), &named) && SameFile(named, locked)) {
            GiveLockFileItsBits(fd, locked, vault, vaultExists, bits);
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
//     "3: OFDLCK ADVISORY  WRITE -1 00:1c:14867894 0 EOF"
//     "4: FLOCK  ADVISORY  WRITE 30701 00:1c:14867894 0 EOF"
// (a waiter's line has "->" before its kind; an OFDLCK line names no
// process, -1). The device is the kernel's major:minor in hex, which st_dev
// encodes with the minor's low byte in bits 0-7, the major in bits 8-19 and
// the minor's rest from bit 20 up.
// Returns 1 when a write lock of kind `kind` on `file` is listed, 0 when
// none is, -1 when the table cannot be read; *holder gets the listed process
// id, or 0 when the line names none. Locks of another kind (an flock taken
// beside the owner's lock, which keeps nobody out) are not the owner's.
int LockListedFor(const FileStatus& file, const char* kind, pid_t* holder) {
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
        char type[16], access[16];
        long pid;
        unsigned int major, minor;
        unsigned long long inode;
        if (sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%llu", type, access, &pid, &major, &minor,
                   &inode) == 6 &&
            strcmp(type, kind) == 0 && strcmp(access, "WRITE") == 0 && major == fileMajor &&
            minor == fileMinor && inode == file.inode) {
            listed = 1;
            *holder = pid > 0 ? static_cast<pid_t>(pid) : 0;
        }
    }
    fclose(table);
    return listed;
}

// Whether the owner's lock of the lock file open at `fd` is held, asked
// without taking it: 1 held, 0 not, -1 not known. *kind gets the name the
// kernel's tables give the owner's kind of lock. The query conflicts only
// with a lock some other open file description holds, so any descriptor,
// one opened read-only too, may ask.
int OwnerLockHeld(int fd, const FileStatus& file, const char** kind) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (FileLockControl(fd, F_OFD_GETLK, &whole) == 0) {
        *kind = "OFDLCK";
        return whole.l_type != F_UNLCK ? 1 : 0;
    }
    if (errno != EINVAL) {
        return -1;
    }
    // The owner holds an flock (LockWholeFile). Where the table is out of
    // reach, a shared one for an instant tells, and an owner's Take that
    // falls into that instant fails.
    *kind = "FLOCK";
    pid_t holder;
    int listed = LockListedFor(file, *kind, &holder);
    if (listed >= 0) {
        return listed;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK ? 1 : -1;
}

// Whether /proc/<pid>/fdinfo/<fd> lists a write lock of kind `kind`
// ("lock:\t1: OFDLCK ADVISORY  WRITE -1 ..."), which the kernel shows for the
// locks an open file description holds.
bool DescriptorHoldsALock(const char* pid, const char* fd, const char* kind) {
    char path[600];
    snprintf(path, sizeof(path), "/proc/%s/fdinfo/%s", pid, fd);
    FILE* info = fopen(path, "re");
    if (!info) {
        return false;
    }
    bool locked = false;
    char line[256];
    while (!locked && fgets(line, sizeof(line), info)) {
        char type[16], access[16];
        locked = sscanf(line, "lock: %*d: %15s %*s %15s", type, access) == 2 &&
                 strcmp(type, kind) == 0 && strcmp(access, "WRITE") == 0;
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

// When process `pid` started, in clock ticks since boot (the 22nd field of
// /proc/<pid>/stat, counted after the command's closing parenthesis, which
// may itself hold spaces); ~0 when it cannot be read.
unsigned long long StartTime(const char* pid) {
    char path[300];
    snprintf(path, sizeof(path), "/proc/%s/stat", pid);
    FILE* stat = fopen(path, "re");
    if (!stat) {
        return ~0ull;
    }
    char line[1024];
    unsigned long long start = ~0ull;
    if (fgets(line, sizeof(line), stat)) {
        const char* after = strrchr(line, ')');
        // Fields 3 to 21 are skipped, 22 read.
        if (after && sscanf(after + 1,
                            " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                            "%*s %*s %llu",
                            &start) != 1) {
            start = ~0ull;
        }
    }
    fclose(stat);
    return start;
}

// For a lock whose table line names no process (one held by an open file
// description, which every process that shares the description holds): the
// process, other than this one, with a descriptor of `file` that holds such
// a lock, found through /proc/<pid>/fd; 0 when none is seen. A child forked
// by the holder shares its descriptors until it execs or closes them, so of
// several the one started first, the one that took the lock, is named. It
// reads a few entries per descriptor of every process it may look at, so it
// runs only when a refusal is told.
pid_t HolderByDescriptors(const FileStatus& file, const char* kind) {
    DIR* proc = opendir("/proc");
    if (!proc) {
        return 0;
    }
    const long self = static_cast<long>(getpid());
    pid_t holder = 0;
    unsigned long long holderStart = 0;
    for (struct dirent* p = readdir(proc); p; p = readdir(proc)) {
        if (!IsProcessId(p->d_name) || atol(p->d_name) == self) {
            continue;
        }
        char fds[300];
        snprintf(fds, sizeof(fds), "/proc/%s/fd", p->d_name);
        DIR* dir = opendir(fds);
        if (!dir) {
            continue;
        }
        bool holds = false;
        for (struct dirent* f = readdir(dir); f && !holds; f = readdir(dir)) {
            char link[600];
            snprintf(link, sizeof(link), "%s/%s", fds, f->d_name);
            FileStatus open;
            holds = IsProcessId(f->d_name) && StatusOfPath(link, &open) && SameFile(open, file) &&
                    DescriptorHoldsALock(p->d_name, f->d_name, kind);
        }
        closedir(dir);
        unsigned long long start = holds ? StartTime(p->d_name) : 0;
        if (holds && (holder == 0 || start < holderStart)) {
            holder = static_cast<pid_t>(atol(p->d_name));
            holderStart = start;
        }
    }
    closedir(proc);
    return holder;
}

}  // namespace

pid_t VaultLockHolder(const char* vaultPath) {
    AString path = VaultLockPathFor(vaultPath);
    int fd = open(path.chars(), kProbeOpenFlags);
    if (fd < 0) {
        return 0;
    }
    // An OFD lock's line in the kernel's table names no process: only the
    // descriptors can. An flock's names the process that took it.
    FileStatus lockFile;
    const char* kind = "";
    pid_t holder = 0;
    if (StatusOfDescriptor(fd, &lockFile) && OwnerLockHeld(fd, lockFile, &kind) == 1 &&
        (strcmp(kind, "OFDLCK") == 0 ||
         (LockListedFor(lockFile, kind, &holder) == 1 && holder == 0))) {
        holder = HolderByDescriptors(lockFile, kind);
    }
    close(fd);
    return holder;
}

bool VaultIsHeldElsewhere(const char* vaultPath) {
    AString path = VaultLockPathFor(vaultPath);
    int fd = open(path.chars(), kProbeOpenFlags);
    if (fd < 0) {
        return false;
    }
    FileStatus lockFile;
    const char* kind;
    bool held = StatusOfDescriptor(fd, &lockFile) && OwnerLockHeld(fd, lockFile, &kind) == 1;
    close(fd);
    return held;
}
