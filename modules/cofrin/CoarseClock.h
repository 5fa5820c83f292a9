#ifndef COFRIN_COARSECLOCK_H
#define COFRIN_COARSECLOCK_H

#include <stdint.h>
#include <time.h>

// The clock of server frames and of the journal's interval:
// CLOCK_MONOTONIC_COARSE in nanoseconds. It moves in steps of a kernel tick
// (1 to 10 ms) and costs a few nanoseconds to read, with no system call.
inline int64_t CoarseMonotonicNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

#endif
