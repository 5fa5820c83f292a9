#ifndef COFRIN_FILESTATUS_H
#define COFRIN_FILESTATUS_H

#include <stdint.h>

// The little of a file's status that the vault needs, with 64-bit sizes.
//
// The module is built with large-file offsets and must still load on C
// libraries as old as glibc 2.17. There `stat` and `fstat` are not functions
// at all (glibc 2.33 made them ones, and a module linked against them asks
// for GLIBC_2.33); so every status query of the module goes through these
// three, which bind to the entry points that every glibc since 2.2 exports.
struct FileStatus {
    int64_t size;
    uint32_t mode;  // type and permission bits, as st_mode
    uint32_t owner;
    uint32_t group;
    uint64_t device;
    uint64_t inode;
    int64_t mtimeSeconds;  // last modification
    uint32_t mtimeNanoseconds;
};

// The file `path` names, through a symlink. False (errno set) when it cannot
// be looked up.
bool StatusOfPath(const char* path, FileStatus* status);
// As above, but a symlink is described itself.
bool StatusOfLink(const char* path, FileStatus* status);
bool StatusOfDescriptor(int fd, FileStatus* status);

// True when both describe one file.
inline bool SameFile(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

// True when both describe one file with the same size and modification time:
// nobody wrote it in between, short of a writer that sets the time back.
inline bool SameFileUnchanged(const FileStatus& a, const FileStatus& b) {
    return SameFile(a, b) && a.size == b.size && a.mtimeSeconds == b.mtimeSeconds &&
           a.mtimeNanoseconds == b.mtimeNanoseconds;
}

#endif
