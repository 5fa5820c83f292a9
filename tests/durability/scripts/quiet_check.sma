// What quiet.sma's changes left after its SIGKILL.
#include <zarvo_host>
#include <cofrin>

show(const key[])
{
    new text[16], stamp, line[64];
    if (cofrin_lookup(cofrin_open("quiet"), key, text, sizeof(text), stamp)) {
        snprintf(line, sizeof(line), "%s = \"%s\", stamped %s\n", key, text,
                 stamp == 0 ? "0" : stamp == 777 ? "777" : "now");
    } else {
        snprintf(line, sizeof(line), "%s: absent\n", key);
    }
    print(line);
}

main()
{
    show("first");
    show("second");
    show("created");
    show("last");
}
