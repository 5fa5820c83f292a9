#include "FilePaths.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

AString Concat(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* buf = new char[la + lb + 1];
    memcpy(buf, a, la);
    memcpy(buf + la, b, lb + 1);
    AString s(buf, la + lb);
    delete[] buf;
    return s;
}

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
