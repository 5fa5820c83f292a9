// After the host reports its plug-ins unloaded, every vault is saved and
// every id is invalid; the registry starts over from 0, the queue of freed
// ids forgotten.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    show("open a", cofrin_open("a"));
    show("open b", cofrin_open("b"));
    show("open z", cofrin_open("z"));
    cofrin_pset(0, "x", "1");
    cofrin_pset(1, "y", "22");
    // 2 waits in the queue of freed ids.
    show("close z", cofrin_close(2));

    show("plugins unloaded", host_plugins_unloaded());
    show("get 0", cofrin_get(0, "x"));
    show("get 1", cofrin_get(1, "y"));
    show("close 2", cofrin_close(2));

    show("open c", cofrin_open("c"));
    show("open a", cofrin_open("a"));
    show("a saved x", cofrin_get(1, "x"));
    cofrin_pset(0, "w", "3");
}
