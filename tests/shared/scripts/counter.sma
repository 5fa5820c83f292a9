// Three servers add to the same two counters, PAUSE ms apart, COUNT times
// each ("hits" by 1, "score" by the server's number), while the driver
// stops one server and restarts Redis empty. Then each sets "n<server>"
// when done, waits for the others' and for the counters to reach the
// totals of every server's increments (up to WAIT_MS), and reports them.
#include "shared.inc"

// Waits up to `ms` for `key` to be `want`; its value then.
stock wait_int(v, key[], want, ms)
{
    for (new t = 0; t < ms && cofrin_get_int_or(v, key) != want; t += 20) {
        settle(v, 20);
    }
    return cofrin_get_int_or(v, key);
}

main()
{
    new v = cofrin_open("shared/counter"), key[16], line[64];
    for (new n = 0; n < COUNT; n++) {
        cofrin_add(v, "hits", 1);
        cofrin_add(v, "score", server());
        settle(v, PAUSE);
    }
    snprintf(key, sizeof(key), "n%d", server());
    cofrin_set_int(v, key, COUNT);
    for (new s = 1; s <= 3; s++) {
        snprintf(key, sizeof(key), "n%d", s);
        wait_int(v, key, COUNT, WAIT_MS);
    }
    snprintf(line, sizeof(line), "hits: %d of %d\n", wait_int(v, "hits", 3 * COUNT, WAIT_MS),
             3 * COUNT);
    print(line);
    snprintf(line, sizeof(line), "score: %d of %d\n", wait_int(v, "score", 6 * COUNT, WAIT_MS),
             6 * COUNT);
    print(line);
    // The others may still wait for this server's last changes.
    settle(v, 1000);
    cofrin_close(v);
}
