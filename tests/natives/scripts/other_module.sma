// Vaults from another module's side: othermodule_i386.so, built by clang++
// from IVault.h alone, calls every slot of IVault and IVaultMngr. Its vaults
// are constructed, never opened: they start empty whatever their file holds,
// and write nothing to disk.
#include <zarvo_host>
#include <othermodule>
#include <natives_test>

get_case(h, const what[], const key[], len)
{
    new text[256], stamp = 7;
    new found = other_get(h, key, len, text, stamp);
    show_text(what, found, text);
    if (stamp > 1700000000) {
        print("  stamp: now\n");
    } else {
        show("  stamp", stamp);
    }
}

main()
{
    show("manager, the same at two calls", other_mngr());
    show("create in a missing directory", other_create("nosuch/x.vault"));

    new h = other_create("vault/seed.vault");
    show("create over a file of 2 entries", h);
    show("  items", other_items(h));
    get_case(h, "get a from the file", "a", 16);

    show("set x", other_set(h, "x", "hello"));
    show("  items", other_items(h));
    get_case(h, "get x, len 16", "x", 16);
    get_case(h, "get x, len 3", "x", 3);
    get_case(h, "get x, len 1", "x", 1);
    get_case(h, "get x, len 0", "x", 0);
    get_case(h, "get absent, len 0", "absent", 0);
    get_case(h, "get absent, len 16", "absent", 16);

    other_pset(h, "p", "perm", 0);
    other_pset(h, "s", "old", 100);
    other_pset(h, "n", "neg", -5);
    get_case(h, "pset s at 100", "s", 16);
    show("set z to null", other_set_null(h, "z"));
    get_case(h, "get z", "z", 16);
    show("touch x 50", other_touch(h, "x", 50));
    get_case(h, "get x", "x", 16);
    show("touch new 60", other_touch(h, "new", 60));
    get_case(h, "get new", "new", 16);
    show("  items", other_items(h));
    show("prune 0 75", other_prune(h, 0, 75));
    show("  items", other_items(h));
    show("remove z", other_remove(h, "z"));
    show("remove absent", other_remove(h, "absent"));
    show("  items", other_items(h));
    get_case(h, "get p", "p", 16);
    show("clear", other_clear(h));
    show("  items", other_items(h));
    other_set(h, "after", "clear");
    show("destroy", other_destroy(h));
    show("destroyed handle", other_items(h));

    // A file that does not exist is created, empty, and stays so.
    new fresh = other_create("vault/fresh.vault");
    show("create fresh", fresh);
    other_set(fresh, "k", "v");
    show("destroy fresh", other_destroy(fresh));
}
