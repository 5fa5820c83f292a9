// The bans, 300 ms of quiet, then death by SIGKILL. The server's frames
// (zarvo-host runs them while a script sleeps) flush what waited.
#include <zarvo_host>
#include <cofrin>

#include "quiet_bans.inc"

main()
{
    ban_two(cofrin_open("bans"));
    host_sleep(300);
    host_crash();
}
