#include "FileControl.h"

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__i386__) && defined(__GLIBC__)
// The fcntl64 system call reads the kernel's struct flock64: two shorts, two
// 64-bit offsets and a pid, packed to 4 bytes on i386.
static_assert(sizeof(off_t) == 8 && sizeof(struct flock) == 24,
              "the lock commands need the 64-bit struct flock");

int FileControl(int fd, int command, long argument) {
    return static_cast<int>(syscall(SYS_fcntl64, fd, command, argument));
}

int FileLockControl(int fd, int command, struct flock* lock) {
    return static_cast<int>(syscall(SYS_fcntl64, fd, command, lock));
}
#else
int FileControl(int fd, int command, long argument) {
    return fcntl(fd, command, argument);
}

int FileLockControl(int fd, int command, struct flock* lock) {
    return fcntl(fd, command, lock);
}
#endif
