// What the crash_queries changes left after the SIGKILL: every entry, its
// value and what its stamp is.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("crashq");
    new c = cofrin_find(v), key[32], value[32], stamp, line[128], when[16];
    while (cofrin_next(c, key, sizeof(key), value, sizeof(value), stamp)) {
        if (stamp > 1000000000 && stamp != 1500000000 && stamp != 2000000000) {
            strcpy(when, "now");
        } else {
            snprintf(when, sizeof(when), "%d", stamp);
        }
        snprintf(line, sizeof(line), "%s = \"%s\", stamped %s\n", key, value, when);
        print(line);
    }
    cofrin_end(c);
}
