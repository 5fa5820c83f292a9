#include <zarvo_host>
#include <cofrin>

// 2000 changes left open: the server's unload of the plug-ins closes the
// vault, with no script to tell, so the log must.
main()
{
    new v = cofrin_open("t");
    new key[16];
    for (new i = 0; i < 2000; i++) {
        snprintf(key, sizeof(key), "k%d", i);
        cofrin_pset(v, key, "value");
    }
    print("left open\n");
}
