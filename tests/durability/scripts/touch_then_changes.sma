// A ban set and touched to expire in a week, five more changes over 1.5 s,
// then death by SIGKILL right after the last: the touch must come back with
// the changes after it, or the expiry prune at the next start deletes the
// ban.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("expiry");
    cofrin_set(v, "STEAM_0:7", "banned");
    cofrin_touch(v, "STEAM_0:7", host_time() + 7 * 86400);
    new key[8];
    for (new i = 0; i < 5; i++) {
        host_sleep(300);
        snprintf(key, sizeof(key), "c%d", i);
        cofrin_set(v, key, "1");
    }
    host_crash();
}
