// The other server: once the writer's count has come, every change the
// writer kept must have come before it.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    new kept = -1, line[64];
    for (new t = 0; t < 15000 && kept < 0; t += 20) {
        kept = cofrin_get_int_or(v, "kept", -1);
        settle(v, 20);
    }
    snprintf(line, sizeof(line), "kept %d, found %d\n", kept, count_keys(v, "x", CRASH_SETS));
    print(line);
    cofrin_set(v, "ack", "1");
    settle(v, 500);
    cofrin_close(v);
}
