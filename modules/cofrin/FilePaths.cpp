/*
 * File helpers that keep no state between calls and, where they can fail, say so by returning
 * false. They join strings, copy between descriptors, find a path's directory, make a chain of
 * directories and sync one. SyncParentDirectory joins two of them, for callers that have just
 * created or renamed a file.
 */
#include "FilePaths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileStatus.h"

AString Concat(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* buf = new char[la + lb + 1];
    memcpy(buf, a, la);
    memcpy(buf + la, b, lb + 1);
    AString s(buf, la + lb);
    delete[] buf;
    return s;
}

// Copies from the current offset of `in` to its end. Both descriptors stay open, and after a
// failure `out` keeps what was already written.
bool CopyBytes(int in, int out) {
    char buf[16384];
    for (;;) {
        ssize_t got = read(in, buf, sizeof(buf));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        // A write may take less than asked: if 10000 of 16384 bytes go out, the next pass sends
        // the other 6384.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buf + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += put;
        }
    }
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
AString ParentDirectory(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash == nullptr ? AString(".")
           : slash == path  ? AString("/")
                            : AString(path, static_cast<size_t>(slash - path));
}

bool SyncDirectory(const char* directory) {
    int fd = open(directory, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

namespace {

bool IsDirectory(const char* path) {
    FileStatus st;
    return StatusOfPath(path, &st) && S_ISDIR(st.mode);
}

}  // namespace

bool MakeDirectories(const char* path, AString* failed) {
    if (IsDirectory(path)) {
        return true;
    }
    size_t length = strlen(path);
    char* prefix = new char[length + 1];
    memcpy(prefix, path, length + 1);
    bool made = true;
    // Each parent first, then the directory itself; a leading slash starts
    // no part.
    for (size_t end = 1; made && end <= length; end++) {
        // "a/b" is cut at 1 and at 3, its terminator, so "a" is made before "a/b".
        if (end < length && prefix[end] != '/') {
            continue;
        }
        char kept = prefix[end];
        prefix[end] = '\0';
        if (mkdir(prefix, 0755) != 0) {
            // An existing name is normal for a parent, and fails only when it is not a directory.
            if (errno != EEXIST) {
                made = false;
            } else if (!IsDirectory(prefix)) {
                errno = ENOTDIR;
                made = false;
            }
        }
        if (!made && failed) {
            // Building the string may allocate and change errno, which the caller is to see as
            // mkdir left it.
            int err = errno;
            *failed = AString(prefix);
            errno = err;
        }
        prefix[end] = kept;
    }
    delete[] prefix;
    return made;
}

bool SyncParentDirectory(const char* path) {
    return SyncDirectory(ParentDirectory(path).chars());
}
