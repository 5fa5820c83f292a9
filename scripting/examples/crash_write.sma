/* Writes to a vault and dies before anything is saved: the changes exist in
 * the journal only, as far as its stream had written them to the file.
 * Run by scripts/demo; crash_read.sma looks afterwards. */
#include <zarvo_host>
#include <cofrin>

main()
{
    new key[16];
    new value[16];
    new vault = cofrin_open("recovery");
    for (new i = 0; i < 1000; i++) {
        snprintf(key, sizeof(key), "key%d", i);
        snprintf(value, sizeof(value), "%d", i * i);
        cofrin_set(vault, key, value);
    }
    print("set 1000 keys; now the server dies (SIGKILL), with nothing saved\n");
    host_crash();
}
