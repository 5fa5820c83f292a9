// A journal left by a crash that goes on after a record code this version
// does not know: the vault opens with the records before the code, and the
// whole journal is kept beside it (the check of the files shows the copy).
#include <zarvo_host>
#include <cofrin>
#include "natives_test.inc"

show_entry(v, const what[], const key[])
{
    new value[16], stamp;
    show_text(what, cofrin_lookup(v, key, value, sizeof(value), stamp), value);
}

main()
{
    new v = cofrin_open("stopped");
    show("open", v >= 0);
    show("entries", cofrin_count(v));
    show_entry(v, "old", "old");
    show_entry(v, "k0, before the code", "k0");
    show_entry(v, "k1, before the code", "k1");
    show_entry(v, "k2, after the code", "k2");
    cofrin_set(v, "new", "d");
    show("close", cofrin_close(v));
}
