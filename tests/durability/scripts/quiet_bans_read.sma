// The bans, 300 ms of quiet, one read, then death by SIGKILL: on a host
// without frames the read's native call flushes what waited.
#include <zarvo_host>
#include <cofrin>

#include "quiet_bans.inc"

main()
{
    new v = cofrin_open("bans");
    ban_two(v);
    host_sleep(300);
    cofrin_get(v, "STEAM_0:9");
    host_crash();
}
