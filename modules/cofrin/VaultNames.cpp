#include "VaultNames.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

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

void MakeNameDirectories(const char* path, const char* name) {
    const size_t kExtension = sizeof(".vault") - 1;
    size_t pathLength = strlen(path), nameLength = strlen(name);
    if (!NameIsUsable(name) || pathLength < nameLength + kExtension + 1) {
        return;
    }
    // <directory>/ ends where the name starts.
    size_t directory = pathLength - nameLength - kExtension;
    char* prefix = new char[pathLength + 1];
    for (const char* slash = strchr(name, '/'); slash; slash = strchr(slash + 1, '/')) {
        size_t length = directory + static_cast<size_t>(slash - name);
        memcpy(prefix, path, length);
        prefix[length] = '\0';
        mkdir(prefix, 0755);
    }
    delete[] prefix;
}
