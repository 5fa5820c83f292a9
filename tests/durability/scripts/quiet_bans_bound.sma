// What a host without frames keeps when no native ran after the bans: at
// least what was flushed before them, here the first set, which went out at
// once. What waited after it is what the bound allows to be lost.
#include <zarvo_host>
#include <cofrin>

main()
{
    new text[16], line[48];
    cofrin_get_string(cofrin_open("bans"), "STEAM_0:1", text);
    snprintf(line, sizeof(line), "STEAM_0:1 = \"%s\"\n", text);
    print(line);
}
