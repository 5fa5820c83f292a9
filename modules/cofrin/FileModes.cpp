#include "FileModes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FilePaths.h"

namespace {

const uint32_t kPrivateBits = 0600;
const uint32_t kGroupBits = 0660;

}  // namespace

uint32_t NewVaultFileBits(const char* directory) {
    FileStatus dir;
    if (!StatusOfPath(directory, &dir)) {
        return kPrivateBits;
    }
    bool groupWrites = (dir.mode & S_IWGRP) != 0;
    bool othersWrite = (dir.mode & S_IWOTH) != 0;
    return groupWrites && !othersWrite ? kGroupBits : kPrivateBits;
}

uint32_t VaultFileBits(const char* vaultPath, FileStatus* vault, bool* exists) {
    *exists = StatusOfPath(vaultPath, vault) && S_ISREG(vault->mode);
    if (*exists) {
        return vault->mode & 0777;
    }
    return NewVaultFileBits(ParentDirectory(vaultPath ? vaultPath : "").chars());
}

void GiveNewVaultFileItsBits(int fd, const char* vaultPath) {
    FileStatus made;
    if (!StatusOfDescriptor(fd, &made)) {
        return;
    }
    uint32_t bits = made.mode & 0777 & NewVaultFileBits(ParentDirectory(vaultPath).chars());
    if (bits != (made.mode & 07777)) {
        fchmod(fd, static_cast<mode_t>(bits));
    }
}

void TakeOwnerAndBits(int fd, const FileStatus& like, uint32_t bits) {
    FileStatus made;
    if (StatusOfDescriptor(fd, &made) && (made.owner != like.owner || made.group != like.group) &&
        fchown(fd, like.owner, like.group) != 0) {
        // Refused: see the header.
    }
    fchmod(fd, static_cast<mode_t>(bits));
}

FILE* CreateStreamWithBits(const char* path, bool exclusive, uint32_t bits, bool exact,
                           const FileStatus* owner, const char* streamMode) {
    // O_NONBLOCK: a FIFO at the name fails (ENXIO) or opens at once, for
    // fstat to refuse, instead of waiting for a reader.
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= exclusive ? O_EXCL : O_TRUNC;
    FileStatus before;
    bool existed = !exclusive && StatusOfLink(path, &before);
    int fd = open(path, flags, static_cast<mode_t>(bits));
    if (fd < 0) {
        return nullptr;
    }
    FileStatus made;
    if (!StatusOfDescriptor(fd, &made) || S_ISFIFO(made.mode)) {
        int err = S_ISFIFO(made.mode) ? EINVAL : errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    if (!S_ISREG(made.mode)) {
        // A device (a test's /dev/full) is written as it is, and keeps its
        // owner and bits.
    } else if (owner) {
        TakeOwnerAndBits(fd, *owner, bits);
    } else if (exact) {
        fchmod(fd, static_cast<mode_t>(bits));
    }
    close(fd);
    // The stream is the C library's fopen of the name, as every stream of a
    // vault's files is, so that whatever watches those streams (the fault
    // harness) sees this one too; by now the file has its bits.
    FILE* fp = fopen(path, streamMode);
    FileStatus opened;
    int err = errno;
    if (fp && !(StatusOfDescriptor(fileno(fp), &opened) && SameFile(opened, made))) {
        fclose(fp);
        fp = nullptr;
        err = EAGAIN;
    }
    if (!fp) {
        FileStatus named;
        if (!existed && StatusOfLink(path, &named) && SameFile(named, made)) {
            unlink(path);
        }
        errno = err;
    }
    return fp;
}
