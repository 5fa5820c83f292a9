#include <zarvo_host>
#include <cofrin>

// After bad_input.sma: what it set was saved, whatever else it passed.

new g_key[300];
new g_got[70000];

show(v, const what[], const key[])
{
    new stamp = -1;
    g_got[0] = 0;
    new found = cofrin_lookup(v, key, g_got, sizeof(g_got), stamp);
    new line[160];
    snprintf(line, sizeof(line), "%s: found %d, length %d, stamp %d\n", what, found,
             strlen(g_got), stamp);
    print(line);
}

main()
{
    new v = cofrin_open("bad");
    show(v, "keep", "keep");
    show(v, "empty key", "");
    show(v, "caf\195;\169;", "caf\195;\169;");
    for (new i = 0; i < 255; i++)
        g_key[i] = 'a' + i % 26;
    show(v, "key of 255", g_key);
    show(v, "value of 65535", "v65535");
    show(v, "value of 65536", "v65536");
    show(v, "never set", "lost");
}
