#include "FileStatus.h"

#include <sys/stat.h>

// A program linked with the static C library (the tool the release archive
// ships, built with COFRIN_STATIC_LIBC) has no versioned entry points to
// call, and carries its own stat64.
#if defined(__i386__) && defined(__GLIBC__) && !defined(COFRIN_STATIC_LIBC)
// The versioned entry points behind stat, lstat and fstat up to glibc 2.32;
// later versions keep them for binaries like this one. The first argument is
// the layout of struct stat64 the caller expects: 3 on i386.
extern "C" {
int __xstat64(int version, const char* path, struct stat64* st);
int __lxstat64(int version, const char* path, struct stat64* st);
int __fxstat64(int version, int fd, struct stat64* st);
}
__asm__(".symver __xstat64,__xstat64@GLIBC_2.2");
__asm__(".symver __lxstat64,__lxstat64@GLIBC_2.2");
__asm__(".symver __fxstat64,__fxstat64@GLIBC_2.2");

namespace {
const int kStatLayout = 3;
int PathStatus(const char* path, struct stat64* st) {
    return __xstat64(kStatLayout, path, st);
}
int LinkStatus(const char* path, struct stat64* st) {
    return __lxstat64(kStatLayout, path, st);
}
int DescriptorStatus(int fd, struct stat64* st) {
    return __fxstat64(kStatLayout, fd, st);
}
}  // namespace
#else
namespace {
int PathStatus(const char* path, struct stat64* st) {
    return stat64(path, st);
}
int LinkStatus(const char* path, struct stat64* st) {
    return lstat64(path, st);
}
int DescriptorStatus(int fd, struct stat64* st) {
    return fstat64(fd, st);
}
}  // namespace
#endif

namespace {

bool Fill(int result, const struct stat64& st, FileStatus* status) {
    if (result != 0) {
        return false;
    }
    status->size = static_cast<int64_t>(st.st_size);
    status->mode = static_cast<uint32_t>(st.st_mode);
    status->owner = static_cast<uint32_t>(st.st_uid);
    status->group = static_cast<uint32_t>(st.st_gid);
    status->device = static_cast<uint64_t>(st.st_dev);
    status->inode = static_cast<uint64_t>(st.st_ino);
    status->mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    status->mtimeNanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return true;
}

}  // namespace

bool StatusOfPath(const char* path, FileStatus* status) {
    struct stat64 st;
    return Fill(PathStatus(path ? path : "", &st), st, status);
}

bool StatusOfLink(const char* path, FileStatus* status) {
    struct stat64 st;
    return Fill(LinkStatus(path ? path : "", &st), st, status);
}

bool StatusOfDescriptor(int fd, FileStatus* status) {
    struct stat64 st;
    return Fill(DescriptorStatus(fd, &st), st, status);
}
