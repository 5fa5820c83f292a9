#include <zarvo_host>
#include <cofrin>

// 2000 changes, then a close that tells whether they reached the disk. The
// fault shim fails the journal's writes, the save's, or both; the next run
// counts what came back.
main()
{
    new v = cofrin_open("t");
    new key[16], line[32];
    for (new i = 0; i < 2000; i++) {
        snprintf(key, sizeof(key), "k%d", i);
        cofrin_pset(v, key, "value");
    }
    snprintf(line, sizeof(line), "close: %d\n", cofrin_close(v));
    print(line);
    // Closed either way: its id is handed out again.
    snprintf(line, sizeof(line), "id again: %d\n", cofrin_open("u") == v);
    print(line);
}
