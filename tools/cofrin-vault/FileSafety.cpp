/*
 * Supports replacing a file whole, and opening files for reading without waiting on a FIFO.
 * CreateTemporaryBeside makes the new file, CopyInto or the caller fills it, and ReplaceWith moves
 * it into place. The temporary sits in the target's own directory because rename works only within
 * one file system.
 */
#include "FileSafety.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "FilePaths.h"
#include "RegularFiles.h"

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/a" gives "/", not an empty string; "dir/a" gives "dir".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow a symlink, so a dangling one still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string IrregularFileAt(const std::string& path) {
    struct stat st;
    const char* kind = stat(path.c_str(), &st) == 0 ? IrregularKind(st.st_mode) : nullptr;
    return kind ? kind : "";
}

FILE* OpenRegularForReading(const std::string& path) {
    int fd = OpenRegularDescriptor(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    FILE* fp = fdopen(fd, "rb");
    if (!fp) {
        // close may overwrite errno, and the caller is to see the error from fdopen.
        int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

std::string OpenFailure(const std::string& path, int error) {
    std::string kind = IrregularFileAt(path);
    if (!kind.empty() && (error == EINVAL || error == EISDIR)) {
        return kind + ", not a regular file: refused";
    }
    return std::string("cannot open: ") + strerror(error);
}

bool SyncPath(const std::string& path) {
    // Read-only is the mode in which a directory can be opened too.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

std::string CreateTemporaryBeside(const std::string& target) {
    std::vector<char> name(target.begin(), target.end());
    const char suffix[] = ".tmp-XXXXXX";
    // sizeof counts the closing NUL, so the vector ends as the C string that mkstemp needs and
    // edits in place.
    name.insert(name.end(), suffix, suffix + sizeof(suffix));
    int fd = mkstemp(name.data());
    if (fd < 0) {
        return "";
    }
    struct stat st;
    mode_t mode;
    if (stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        // The file it replaces stays its owner's (a vault the server's, when
        // root runs the tool); only root may give it away, and an owner a
        // group it is in: otherwise it stays ours, as a new file would.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    } else {
        // The umask can be read only by setting it, so it is put back at once. A umask of 022
        // gives mode 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Comes after fchown, as a change of owner can clear the set-user-ID and set-group-ID bits.
    fchmod(fd, mode);
    close(fd);
    return std::string(name.data());
}

bool ReplaceWith(const std::string& temporary, const std::string& target) {
    // The data is synced before the rename; otherwise a crash could leave the target's name on an
    // incomplete file.
    if (!SyncPath(temporary) || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // The target is already the new file by now, so this step has no part in the result.
    SyncParentDirectory(target.c_str());
    return true;
}

bool CopyInto(int fd, const std::string& to) {
    // There is no O_CREAT, so the file must exist already.
    int out = open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        unlink(to.c_str());
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        fchmod(out, st.st_mode & 07777);
    }
    bool ok = CopyBytes(fd, out);
    // close stands first so that it runs even after a failed copy; it can also report a late write
    // error.
    ok = close(out) == 0 && ok;
    if (!ok) {
        unlink(to.c_str());
    }
    return ok;
}
