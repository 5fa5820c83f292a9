#include <zarvo_host>
#include <cofrin>

show(v, const key[])
{
    new value[32], stamp, line[64];
    if (cofrin_lookup(v, key, value, sizeof(value), stamp))
        snprintf(line, sizeof(line), "%s: %s, stamp %d\n", key, value, stamp);
    else
        snprintf(line, sizeof(line), "%s: absent\n", key);
    print(line);
}

main()
{
    new v = cofrin_open("t");
    show(v, "a");
    show(v, "b");
    show(v, "c");
}
