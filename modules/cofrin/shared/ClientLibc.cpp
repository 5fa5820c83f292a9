// What the statically linked Redis client needs from the C library, bound to
// entry points the oldest supported glibc has. Compiled into the module
// alone, which links with --wrap=fcntl.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__i386__) && defined(__GLIBC__)
// The client library sets O_NONBLOCK with fcntl, which a build against a
// newer C library binds to fcntl@GLIBC_2.28. The module links with
// --wrap=fcntl, so those calls come here and go to the entry point every
// glibc since 2.0 has, which handles the flag commands (an int argument)
// the same way. Any other command goes to the system call that the newer
// entry point makes, whose lock structures are 64-bit as this build's are.
extern "C" int cofrin_fcntl_2_0(int fd, int command, ...);
__asm__(".symver cofrin_fcntl_2_0,fcntl@GLIBC_2.0");

extern "C" int __wrap_fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    long argument = va_arg(args, long);
    va_end(args);
    if (command == F_GETFL || command == F_SETFL || command == F_GETFD || command == F_SETFD) {
        return cofrin_fcntl_2_0(fd, command, argument);
    }
    return static_cast<int>(syscall(SYS_fcntl64, fd, command, argument));
}
#endif
