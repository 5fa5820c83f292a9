#include "FuzzSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

const std::string& ScratchDir() {
    static const std::string dir = [] {
        struct stat st;
        std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
        std::string d = base + "/cofrin-fuzz-" + std::to_string(getpid());
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) {
        return false;
    }
    bool ok = size == 0 || fwrite(data, 1, size, fp) == size;
    return fclose(fp) == 0 && ok;
}

void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

}  // namespace fuzz
