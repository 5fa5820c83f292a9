// Runs a fuzz target's function once on every file named, or found in the
// directories named: how the seed corpus and the regression inputs run as
// tests in builds without libFuzzer.

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Collect(const std::string& path, std::vector<std::string>* files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d) {
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        Collect(path + "/" + n, files);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        Collect(argv[i], &files);
    }
    for (const std::string& f : files) {
        FILE* fp = fopen(f.c_str(), "rb");
        if (!fp) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes;
        int c;
        while ((c = fgetc(fp)) != EOF) {
            bytes.push_back(static_cast<uint8_t>(c));
        }
        fclose(fp);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("replay: %zu inputs, no finding\n", files.size());
    return files.empty() ? 1 : 0;
}
