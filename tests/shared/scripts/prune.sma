// Server 1 prunes entries that server 2 has meanwhile touched out of the
// prune's range, before it heard of the touch: Redis removes only what is
// still in range there, and both servers end with the survivor.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/prune");
    new key[16];
    if (server() == 1) {
        for (new i = 0; i < 10; i++) {
            snprintf(key, sizeof(key), "e%d", i);
            cofrin_set(v, key, "x");
            cofrin_touch(v, key, 100);
        }
        cofrin_set(v, "ready", "1");
        wait_value(v, "seen", "1", 10000);
        // No native for a while: this server does not hear of the touch.
        host_sleep(600);
        cofrin_prune(v, 0, 1000);
    } else {
        wait_value(v, "ready", "1", 10000);
        cofrin_set(v, "seen", "1");
        settle(v, 200);
        cofrin_touch(v, "e0", 5000);
    }
    settle(v, 1500);
    for (new i = 0; i < 10; i++) {
        snprintf(key, sizeof(key), "e%d", i);
        dump_key(v, key);
    }
    cofrin_close(v);
}
