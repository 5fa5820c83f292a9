#ifndef COFRIN_FILECONTROL_H
#define COFRIN_FILECONTROL_H

#include <fcntl.h>

// fcntl(2) for the module's own descriptors.
//
// Built with 64-bit file offsets against a newer C library, a call of fcntl
// binds to fcntl64@GLIBC_2.28, which the oldest C library the module must
// load on (glibc 2.17) does not have. On i386 these go to the fcntl64 system
// call itself, which every Linux since 2.4 has: its lock commands take the
// 64-bit struct flock that this build's headers declare. Elsewhere they are
// plain fcntl.

// F_GETFL, F_SETFL and the other commands whose argument is an int.
int FileControl(int fd, int command, long argument);
// F_OFD_SETLK, F_OFD_GETLK and the other lock commands.
int FileLockControl(int fd, int command, struct flock* lock);

#endif
