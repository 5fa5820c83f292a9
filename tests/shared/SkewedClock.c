/* An LD_PRELOAD clock that runs COFRIN_SKEW_MS milliseconds ahead (or, when
 * negative, behind) the real one: the wall-clock readings of time(),
 * gettimeofday() and clock_gettime() on the realtime clocks. The monotonic
 * clocks are left alone. Servers of a test run under different skews, as
 * a community's servers do when their clocks disagree.
 */

#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static long long Skew(void) {
    const char* text = getenv("COFRIN_SKEW_MS");
    return text ? atoll(text) : 0;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    int r = (int)syscall(SYS_clock_gettime, id, ts);
    if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        long long ns = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec + Skew() * 1000000LL;
        ts->tv_sec = (time_t)(ns / 1000000000LL);
        ts->tv_nsec = (long)(ns % 1000000000LL);
    }
    return r;
}

int gettimeofday(struct timeval* tv, void* tz) {
    struct timespec ts;
    (void)tz;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out) {
        *out = ts.tv_sec;
    }
    return ts.tv_sec;
}
