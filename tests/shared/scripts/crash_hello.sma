// Makes the vault known to Redis, and Redis to the vault's files, then
// closes it cleanly.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    cofrin_set(v, "hello", "1");
    settle(v, 1000);
    cofrin_close(v);
}
