// Two servers write into three vaults whose slots lie on the three nodes of
// a Cluster while the driver moves slots: each sets COUNT keys of its own in
// every vault and adds 1 to a counter there as often, PAUSE ms apart; then
// each waits for the other's and reports what every vault holds.
#include "shared.inc"

main()
{
    new v[3], own[2], other[2], key[32], value[32], line[64];
    v[0] = cofrin_open("shared/c0");
    v[1] = cofrin_open("shared/c3");
    v[2] = cofrin_open("shared/c2");
    own[0] = server() == 1 ? 'a' : 'b';
    other[0] = server() == 1 ? 'b' : 'a';
    for (new i = 0; i < 3; i++) {
        // A tombstone, so that every key of the vault exists in Redis and a
        // function call sent with ASKING can run before the slot has moved.
        cofrin_set(v[i], own, "x");
        cofrin_remove(v[i], own);
    }
    for (new n = 0; n < COUNT; n++) {
        snprintf(key, sizeof(key), "%s%d", own, n);
        snprintf(value, sizeof(value), "v%d", n);
        for (new i = 0; i < 3; i++) {
            cofrin_set(v[i], key, value);
            cofrin_add(v[i], "hits", 1);
        }
        settle(v[0], PAUSE);
    }
    for (new i = 0; i < 3; i++) {
        report_values(v[i], other, COUNT, WAIT_MS);
        report_values(v[i], own, COUNT, 0);
        for (new t = 0; t < WAIT_MS && cofrin_get_int_or(v[i], "hits") != 2 * COUNT; t += 20) {
            settle(v[i], 20);
        }
        snprintf(line, sizeof(line), "hits: %d\n", cofrin_get_int_or(v[i], "hits"));
        print(line);
    }
    for (new i = 0; i < 3; i++) {
        cofrin_close(v[i]);
    }
}
