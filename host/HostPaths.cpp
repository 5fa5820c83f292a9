#include "HostPaths.h"

#include <limits.h>
#include <unistd.h>

#ifndef ZARVO_HOST_EMBRYO_CC
#define ZARVO_HOST_EMBRYO_CC "embryo_cc"
#endif

std::string ExecutableDir() {
    char path[PATH_MAX];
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
