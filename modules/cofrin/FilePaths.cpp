#include "FilePaths.h"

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
