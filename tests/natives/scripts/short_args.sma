// Natives called with fewer arguments than they take: each returns 0 and
// changes nothing (short_args_check.sma looks). The declarations here are
// deliberately short; natives are bound by name.
#include <zarvo_host>
#include <natives_test>

native cofrin_open(const name[]);
native cofrin_get(vault);
native cofrin_lookup(vault, const key[], value[], maxlength);
native cofrin_set(vault, const key[]);
native cofrin_pset(vault, const key[]);
native cofrin_close();
native cofrin_prune(vault, start);
native cofrin_remove(vault);
native cofrin_touch(vault, const key[]);

main()
{
    new v = cofrin_open("short");
    new text[8];
    show("open", v);
    show("get, 1 argument", cofrin_get(v));
    show("lookup, 4 arguments", cofrin_lookup(v, "k", text, sizeof(text)));
    show("set, 2 arguments", cofrin_set(v, "k"));
    show("pset, 2 arguments", cofrin_pset(v, "k"));
    show("close, no argument", cofrin_close());
    show("prune, 2 arguments", cofrin_prune(v, 0));
    show("remove, 1 argument", cofrin_remove(v));
    show("touch, 2 arguments", cofrin_touch(v, "t"));
}
