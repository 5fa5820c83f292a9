// Three servers write the same keys at once, remove and touch some, add to
// one counter, then
// one whose clock is behind overwrites what one whose clock is ahead wrote;
// each prints what it holds in the end, which must be the same everywhere.
#include "shared.inc"

#define KEYS 20
#define ROUNDS 5

main()
{
    new v = cofrin_open("shared/converge");
    new key[16], value[32];
    for (new pass = 0; pass < ROUNDS; pass++) {
        for (new i = 0; i < KEYS; i++) {
            snprintf(key, sizeof(key), "c%d", i);
            snprintf(value, sizeof(value), "s%d-r%d", server(), pass);
            cofrin_set(v, key, value);
        }
        snprintf(key, sizeof(key), "c%d", (server() * 3 + pass) % KEYS);
        cofrin_remove(v, key);
        snprintf(key, sizeof(key), "c%d", (server() + 10 + pass) % KEYS);
        cofrin_touch(v, key, 1000 * server() + pass);
        snprintf(key, sizeof(key), "o%d-%d", server(), pass);
        cofrin_set(v, key, "own");
        // Increments add up across servers: 5 passes of 1 + 2 + 3, twice.
        cofrin_add(v, "count", server());
        cofrin_add(v, "count", server());
        settle(v, 15);
    }
    snprintf(key, sizeof(key), "done%d", server());
    cofrin_set(v, key, "1");
    for (new s = 1; s <= 3; s++) {
        snprintf(key, sizeof(key), "done%d", s);
        wait_value(v, key, "1", 10000);
    }
    // Server 2 runs ahead and server 3 behind: the later write must win.
    if (server() == 2) {
        cofrin_set(v, "turn", "from2");
    } else if (server() == 3) {
        wait_value(v, "turn", "from2", 10000);
        cofrin_set(v, "turn", "from3");
    }
    wait_value(v, "turn", "from3", 10000);
    settle(v, 1000);
    for (new i = 0; i < KEYS; i++) {
        snprintf(key, sizeof(key), "c%d", i);
        dump_key(v, key);
    }
    for (new s = 1; s <= 3; s++) {
        for (new pass = 0; pass < ROUNDS; pass++) {
            snprintf(key, sizeof(key), "o%d-%d", s, pass);
            dump_key(v, key);
        }
    }
    dump_key(v, "turn");
    new text[16], len = sizeof(text), line[32];
    cofrin_get(v, "count", text, len);
    snprintf(line, sizeof(line), "count=%s\n", text);
    print(line);
    cofrin_close(v);
}
