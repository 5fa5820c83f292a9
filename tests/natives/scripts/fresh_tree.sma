// A fresh server tree: no addons/zarvo/data at all, which the host (given no
// --datadir) does not make. The module makes it at attach, and the name's
// own directory at the open.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("players/first");
    cofrin_set(v, "a", "1");
    cofrin_close(v);
    v = cofrin_open("players/first");
    print(v != -1 && cofrin_get_int(v, "a") == 1 ? "opened, saved and reopened\n" : "refused\n");
}
