/* Opens the vault crash_write.sma left behind, which replays its journal. */
#include <zarvo_host>
#include <cofrin>

main()
{
    new line[200];
    new key[16];
    new value[16];
    new stamp;
    new vault = cofrin_open("recovery");
    // The journal holds the changes in order, so what came back is a prefix.
    new found = 0;
    for (;;) {
        snprintf(key, sizeof(key), "key%d", found);
        if (!cofrin_lookup(vault, key, value, sizeof(value), stamp))
            break;
        found++;
    }
    snprintf(key, sizeof(key), "key%d", found - 1);
    snprintf(line, sizeof(line),
             "after the crash: %d of the 1000 keys came back from the journal; %s = %d\n",
             found, key, cofrin_get_int(vault, key));
    print(line);
    print("(the rest had not left the journal stream's buffer when the process died)\n");
    cofrin_close(vault);
}
