// Leaves what a server that dies leaves: a saved vault file, then changes of
// every kind since, in the journal only, and a SIGKILL.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("live");
    new key[12], value[12];
    for (new i = 0; i < 1000; i++) {
        snprintf(key, sizeof(key), "k%d", i);
        snprintf(value, sizeof(value), "v%d", i);
        cofrin_set(v, key, value);
    }
    cofrin_pset(v, "motd", "hello");
    cofrin_close(v);

    v = cofrin_open("live");
    for (new i = 0; i < 1000; i += 3) {
        snprintf(key, sizeof(key), "k%d", i);
        cofrin_remove(v, key);
    }
    for (new i = 0; i < 3000; i++) {
        snprintf(key, sizeof(key), "n%d", i);
        snprintf(value, sizeof(value), "w%d", i);
        cofrin_set(v, key, value);
    }
    cofrin_touch(v, "k1", 100);
    cofrin_touch(v, "k2", 200);
    cofrin_prune(v, 0, 150);
    cofrin_pset(v, "motd", "changed");
    host_crash();
}
