/* An LD_PRELOAD clock that moves one second at every reading: time() gives
 * 1700000000, then 1700000001, and so on. Under it, two readings taken for
 * one change can never agree by chance, so a stamp that a replay brings back
 * differs from the stamp the vault held whenever a change read the clock
 * twice.
 */

#include <time.h>

static time_t g_Next = 1700000000;

time_t time(time_t* out) {
    time_t now = g_Next++;
    if (out) {
        *out = now;
    }
    return now;
}
