#include "VaultNames.h"

#include <stdio.h>
#include <string.h>

#include "FilePaths.h"

namespace {

// The endings of the files beside a vault file ("x.vault" with
// "x.journal", "x.vault.tmp" and "x.vault.lock").
const char* const kFileEndings[] = {".vault", ".journal", ".tmp", ".lock"};

bool EndsWith(const char* part, size_t length, const char* ending) {
    size_t n = strlen(ending);
    return length >= n && memcmp(part + length - n, ending, n) == 0;
}

// Whether the part ends in ".bad-<digits>" or ".bad-<digits>-<digits>", the
// names a file kept aside takes (FileRescue.h).
bool EndsAsSetAside(const char* part, size_t length) {
    size_t end = length;
    for (int numbers = 0; numbers < 2; numbers++) {
        size_t digits = end;
        while (digits > 0 && part[digits - 1] >= '0' && part[digits - 1] <= '9') {
            digits--;
        }
        if (digits == end) {
            return false;
        }
        if (EndsWith(part, digits, ".bad-")) {
            return true;
        }
        if (digits == 0 || part[digits - 1] != '-') {
            return false;
        }
        end = digits - 1;
    }
    return false;
}

// One component between slashes: not empty, "." or "..", and not the name
// of a file that belongs to some vault.
bool PartIsUsable(const char* part, size_t length) {
    bool dots = part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'));
    if (length == 0 || dots || EndsAsSetAside(part, length)) {
        return false;
    }
    for (const char* ending : kFileEndings) {
        if (EndsWith(part, length, ending)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NameIsUsable(const char* name) {
    for (const char* part = name;;) {
        const char* slash = strchr(part, '/');
        size_t length = slash ? static_cast<size_t>(slash - part) : strlen(part);
        if (!PartIsUsable(part, length)) {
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
