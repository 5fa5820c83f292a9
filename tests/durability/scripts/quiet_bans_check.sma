// What the bans left after the SIGKILL: both, the first with its expiry.
#include <zarvo_host>
#include <cofrin>

#include "quiet_bans.inc"

show(v, const key[])
{
    new text[16], stamp, line[80];
    if (cofrin_lookup(v, key, text, sizeof(text), stamp)) {
        snprintf(line, sizeof(line), "%s = \"%s\", %s\n", key, text,
                 stamp == BAN_EXPIRY ? "expires as touched" : "stamped when set");
    } else {
        snprintf(line, sizeof(line), "%s: lost\n", key);
    }
    print(line);
}

main()
{
    new v = cofrin_open("bans");
    show(v, "STEAM_0:1");
    show(v, "STEAM_0:2");
}
