#include <zarvo_host>
#include <probe>

show(const key[], const def[])
{
    new value[64];
    new line[200];
    probe_localinfo(key, def, value, sizeof(value) - 1);
    snprintf(line, sizeof(line), "%s: [%s]\n", key, value);
    print(line);
}

main()
{
    show("zarvo_datadir", "addons/zarvo/data");
    show("colour", "none");
    show("absent", "the default");
}
