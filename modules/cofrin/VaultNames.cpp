#include "VaultNames.h"

#include <stdio.h>
#include <string.h>

#include "FilePaths.h"

bool NameIsUsable(const char* name) {
    if (name[0] == '\0') {
        return true;
    }
    for (const char* part = name;;) {
        const char* slash = strchr(part, '/');
        size_t length = slash ? static_cast<size_t>(slash - part) : strlen(part);
        bool dots = part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'));
        if (length == 0 || dots) {
            return false;
        }
        if (!slash) {
            return true;
        }
        part = slash + 1;
    }
}

bool VaultPathFor(const char* directory, const char* name, char* path, size_t size) {
    if (!NameIsUsable(name)) {
        return false;
    }
    int length = snprintf(path, size, "%s/%s.vault", directory, name);
    return length >= 0 && static_cast<size_t>(length) < size;
}

bool MakeNameDirectories(const char* path, const char* name, AString* failed) {
    const size_t kExtension = sizeof(".vault") - 1;
    size_t pathLength = strlen(path), nameLength = strlen(name);
    if (!NameIsUsable(name) || pathLength < nameLength + kExtension + 1) {
        return true;
    }
    // The file's directory: <directory>/ and the name's own directories, all
    // before the name's last part.
    const char* lastSlash = strrchr(path, '/');
    if (!lastSlash || lastSlash == path) {
        return true;
    }
    AString directory(path, static_cast<size_t>(lastSlash - path));
    return MakeDirectories(directory.chars(), failed);
}
