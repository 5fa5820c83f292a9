// A vault of a few entries, saved: what unchanged_read.sma and
// unchanged_set.sma open.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("map");
    new key[8];
    for (new i = 0; i < 50; i++) {
        snprintf(key, sizeof(key), "k%d", i);
        cofrin_set(v, key, "value");
    }
    cofrin_close(v);
}
