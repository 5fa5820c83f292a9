// After touch_then_changes.sma: every change came back, and the script's
// expiry prune (what has expired by now) keeps the touched ban.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("expiry");
    new key[8], later = 0;
    for (new i = 0; i < 5; i++) {
        snprintf(key, sizeof(key), "c%d", i);
        later += cofrin_get_int(v, key);
    }
    cofrin_prune(v, 0, host_time());
    new text[16], line[64];
    snprintf(line, sizeof(line), "%d of 5 later changes; the ban %s the expiry prune\n", later,
             cofrin_get_string(v, "STEAM_0:7", text) ? "outlived" : "was deleted by");
    print(line);
}
