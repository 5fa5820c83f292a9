// Makes changes of every kind, then far more sets than one stdio buffer
// holds, and dies without any clean-up. crash-recover.sh knows this sequence
// and the size of each record it writes. Keys run from k10000 so that all
// have one length (Embryo's snprintf has no field widths).
#include <zarvo_host>
#include <cofrin>

#define WRITES 12000

main()
{
    new v = cofrin_open("crash");
    cofrin_set(v, "a", "x");
    cofrin_prune(v, 0, 0);
    cofrin_pset(v, "perm", "1");
    cofrin_set(v, "gone", "x");
    cofrin_remove(v, "gone");
    cofrin_set(v, "old", "x");
    cofrin_prune(v, 0, 0);
    cofrin_touch(v, "t", 555);

    new key[8], value[8];
    for (new i = 0; i < WRITES; i++) {
        snprintf(key, sizeof(key), "k%d", 10000 + i);
        snprintf(value, sizeof(value), "v%d", 10000 + i);
        cofrin_set(v, key, value);
    }
    host_crash();
}
