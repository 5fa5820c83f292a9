#include "RegularFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileControl.h"
#include "FileRescue.h"
#include "FileStatus.h"
#include "VaultFile.h"
#include "VaultLock.h"

namespace {

// EISDIR for a directory, EINVAL for any other file that is not regular.
int RefusalErrno(uint32_t mode) {
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// What cannot be opened as a file without waiting, or at all: a FIFO waits
// for its other end, a socket refuses (ENXIO).
bool WouldWait(uint32_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// False, errno set, when `path` leads to something that is not a regular
// file; true when it leads to a regular file or to nothing.
bool NotIrregular(const char* path) {
    FileStatus st;
    if (StatusOfPath(path, &st) && !S_ISREG(st.mode)) {
        errno = RefusalErrno(st.mode);
        return false;
    }
    return true;
}

}  // namespace

FILE* OpenStreamWithoutWaiting(const char* path, const char* mode) {
    FileStatus st;
    if (StatusOfPath(path, &st) && WouldWait(st.mode)) {
        errno = EINVAL;
        return nullptr;
    }
    FILE* fp = fopen(path, mode);
    if (fp && StatusOfDescriptor(fileno(fp), &st) && WouldWait(st.mode)) {
        fclose(fp);
        errno = EINVAL;
        return nullptr;
    }
    return fp;
}

int OpenRegularDescriptor(const char* path, int flags, uint32_t bits) {
    if (!NotIrregular(path)) {
        return -1;
    }
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(bits));
    if (fd < 0) {
        return -1;
    }
    FileStatus st;
    if (!StatusOfDescriptor(fd, &st) || !S_ISREG(st.mode)) {
        int err = S_ISREG(st.mode) ? errno : RefusalErrno(st.mode);
        close(fd);
        errno = err;
        return -1;
    }
    int status = FileControl(fd, F_GETFL, 0);
    if (status >= 0) {
        FileControl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

const char* IrregularKind(uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return nullptr;
    }
}

bool FindIrregularVaultFile(const char* vaultPath, AString* path, const char** kind) {
    struct Name {
        AString path;
        bool followed;
    } names[] = {
        {AString(vaultPath), true},
        {JournalPathFor(vaultPath), true},
        {SaveTarget(vaultPath).temp, false},
        {VaultLockPathFor(vaultPath), false},
    };
    for (const Name& name : names) {
        FileStatus st;
        bool there = name.followed ? StatusOfPath(name.path.chars(), &st)
                                   : StatusOfLink(name.path.chars(), &st);
        if (there && IrregularKind(st.mode)) {
            *path = name.path;
            *kind = IrregularKind(st.mode);
            return true;
        }
    }
    return false;
}
