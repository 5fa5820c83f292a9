// Counts the changes of changes.sma that came back after its SIGKILL.
#include <zarvo_host>
#include <cofrin>

#include "changes.inc"

main()
{
    new v = cofrin_open("burst");
    new key[12], want[12], text[16], stamp, line[64];
    new kept = 0, removed = 0, touched = 0;
    for (new i = REMOVES; i < SETS; i++) {
        change_key(key, i);
        snprintf(want, sizeof(want), "v%d", i);
        if (cofrin_lookup(v, key, text, sizeof(text), stamp) && strcmp(text, want) == 0) {
            kept++;
        }
    }
    for (new i = 0; i < REMOVES; i++) {
        change_key(key, i);
        if (!cofrin_lookup(v, key, text, sizeof(text), stamp)) {
            removed++;
        }
    }
    for (new i = 0; i < TOUCHES; i++) {
        change_key(key, REMOVES + i);
        if (cofrin_lookup(v, key, text, sizeof(text), stamp) && stamp == TOUCH_STAMP + i) {
            touched++;
        }
    }
    snprintf(line, sizeof(line), "sets kept: %d of %d\n", kept, SETS - REMOVES);
    print(line);
    snprintf(line, sizeof(line), "removes kept: %d of %d\n", removed, REMOVES);
    print(line);
    snprintf(line, sizeof(line), "touches kept: %d of %d\n", touched, TOUCHES);
    print(line);
    cofrin_close(v);
}
