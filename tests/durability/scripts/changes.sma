// A fast burst of changes of every kind a native makes (sets, removes,
// touches of existing keys), then death by SIGKILL with no clean-up.
// changes_check.sma counts what came back.
#include <zarvo_host>
#include <cofrin>

#include "changes.inc"

main()
{
    new v = cofrin_open("burst");
    new key[12], value[12];
    for (new i = 0; i < SETS; i++) {
        change_key(key, i);
        snprintf(value, sizeof(value), "v%d", i);
        cofrin_set(v, key, value);
    }
    for (new i = 0; i < REMOVES; i++) {
        change_key(key, i);
        cofrin_remove(v, key);
    }
    for (new i = 0; i < TOUCHES; i++) {
        change_key(key, REMOVES + i);
        cofrin_touch(v, key, TOUCH_STAMP + i);
    }
    host_crash();
}
