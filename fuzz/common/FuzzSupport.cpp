/*
 * Gives fuzz targets a per-process scratch directory, a whole-file writer and a reporter that
 * aborts on a wrong result.
 */
#include "FuzzSupport.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

namespace {

std::string g_Scratch;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void RemoveScratch() {
    // Depth-first order empties a directory before removing it, and symbolic links are removed,
    // not followed.
    nftw(g_Scratch.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& ScratchDir() {
    if (g_Scratch.empty()) {
        struct stat st;
        std::string base = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
        g_Scratch = base + "/cofrin-fuzz-" + std::to_string(getpid());
        mkdir(g_Scratch.c_str(), 0755);
        atexit(RemoveScratch);
    }
    return g_Scratch;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) {
        return false;
    }
    bool ok = size == 0 || fwrite(data, 1, size, fp) == size;
    // Closing comes first so that it happens even after a short write; it also reports errors from
    // flushing buffered bytes.
    return fclose(fp) == 0 && ok;
}

void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

}  // namespace fuzz
