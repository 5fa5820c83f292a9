/*
 * Copies, measures and syncs files through plain POSIX calls; failures come back only in the
 * return value, and no descriptor outlives its call.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace bench {

bool CopyFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY);
    if (in < 0) {
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    std::vector<char> buf(1 << 20);
    bool ok = true;
    for (;;) {
        ssize_t got = read(in, buf.data(), buf.size());
        if (got <= 0) {
            // Zero from read means end of file, a negative count an error.
            ok = got == 0;
            break;
        }
        if (write(out, buf.data(), static_cast<size_t>(got)) != got) {
            ok = false;
            break;
        }
    }
    close(in);
    // Closing comes first in the test, so out is closed even after a failed copy.
    return close(out) == 0 && ok;
}

long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool SyncFileAndDirectory(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    std::string dir = path.substr(0, path.rfind('/'));
    // For "/x" the slash is at 0, dir is empty and the root is opened.
    int dfd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) {
        return false;
    }
    // The directory is synced even if the file's fsync failed.
    ok = fsync(dfd) == 0 && ok;
    close(dfd);
    return ok;
}

}  // namespace bench
