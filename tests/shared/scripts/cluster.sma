// Two servers write into three vaults whose slots lie on the three nodes of
// a Cluster while the driver moves slots or kills a node: each sets keys of
// its own in every vault and adds 1 to a counter there as often, PAUSE ms
// apart, at least COUNT times and until the driver has set "moved" in the
// second vault; then each tells how many it wrote and waits for "closing",
// which the driver sets once Redis has both counts (a change still in the
// outbox at the close is sent at the next open only), and reports what every
// vault holds (waiting up to HITS_MS for the counters to add up).
#include "shared.inc"

main()
{
    new v[3], own[2], other[2], total[4], key[32], value[32], line[64];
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
    new n = 0;
    while (n < COUNT || cofrin_get_int_or(v[1], "moved") != 1) {
        snprintf(key, sizeof(key), "%s%d", own, n);
        snprintf(value, sizeof(value), "v%d", n);
        for (new i = 0; i < 3; i++) {
            cofrin_set(v[i], key, value);
            cofrin_add(v[i], "hits", 1);
        }
        settle(v[0], PAUSE);
        n++;
    }
    snprintf(total, sizeof(total), "%sn", own);
    for (new i = 0; i < 3; i++) {
        cofrin_set_int(v[i], total, n);
    }
    for (new t = 0; t < WAIT_MS && cofrin_get_int_or(v[1], "closing") != 1; t += 20) {
        settle(v[1], 20);
    }
    snprintf(total, sizeof(total), "%sn", other);
    for (new i = 0; i < 3; i++) {
        for (new t = 0; t < WAIT_MS && cofrin_get_int_or(v[i], total) == 0; t += 20) {
            settle(v[i], 20);
        }
        new theirs = cofrin_get_int_or(v[i], total);
        report_values(v[i], other, theirs, WAIT_MS);
        report_values(v[i], own, n, 0);
        for (new t = 0; t < HITS_MS && cofrin_get_int_or(v[i], "hits") != n + theirs; t += 20) {
            settle(v[i], 20);
        }
        snprintf(line, sizeof(line), "hits: %d of %d\n", cofrin_get_int_or(v[i], "hits"),
                 n + theirs);
        print(line);
    }
    for (new i = 0; i < 3; i++) {
        cofrin_close(v[i]);
    }
}
