/*
 * Answers where the host's own directory, script compiler and include directories are, and makes
 * missing directories. The compiler and include paths are fixed when the host is built; only the
 * executable's directory is looked up at run time.
 */
#include "HostPaths.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZARVO_HOST_EMBRYO_CC
#define ZARVO_HOST_EMBRYO_CC "embryo_cc"
#endif

std::string ExecutableDir() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string below is built from exactly n bytes.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    std::string exe(path, size_t(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string EmbryoCompiler() {
    return ZARVO_HOST_EMBRYO_CC;
}

std::vector<std::string> BuiltInIncludeDirs() {
    return {ZARVO_HOST_SCRIPTING_INCLUDE_DIR, ZARVO_HOST_OWN_INCLUDE_DIR};
}

bool MakeDirectories(const std::string& path, bool* created) {
    *created = false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // Each parent first, then this one; a parent that someone else makes
    // meanwhile is fine.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // For "a/b/c" this makes "a", then "a/b"; the search starts at 1 so that a leading slash
        // yields no empty parent.
        std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    *created = true;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
