// cofrin_set stamps now and cofrin_pset 0; cofrin_touch takes -1 (the
// default) as now and passes any other stamp on, 0 included, creating an
// empty entry for an absent key; cofrin_remove returns 1 either way.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

stamp_of(v, const key[])
{
    new text[2], stamp = -99;
    cofrin_lookup(v, key, text, sizeof(text), stamp);
    return stamp;
}

main()
{
    new v = cofrin_open("entries");
    new text[16];

    show("set", cofrin_set(v, "set", "s"));
    show("pset", cofrin_pset(v, "pset", "p"));
    new before = stamp_of(v, "set");
    show("set stamp is recent", before > 1700000000);
    show("pset stamp", stamp_of(v, "pset"));

    // Touch of an existing entry: the stamp changes, the value stays.
    show("touch pset -1", cofrin_touch(v, "pset", -1));
    new touched = stamp_of(v, "pset");
    show("touch -1 stamps now", touched >= before && touched - before < 60);
    cofrin_touch(v, "pset", 5);
    show("touch pset default", cofrin_touch(v, "pset"));
    touched = stamp_of(v, "pset");
    show("touch default stamps now", touched >= before && touched - before < 60);
    show("touch set 0", cofrin_touch(v, "set", 0));
    cofrin_get_string(v, "set", text);
    show_text("  stamp", stamp_of(v, "set"), text);
    show("touch set 77", cofrin_touch(v, "set", 77));
    show("  stamp", stamp_of(v, "set"));

    // Touch of an absent key makes an empty entry with that stamp.
    show("touch new 4242", cofrin_touch(v, "new", 4242));
    new found = cofrin_lookup(v, "new", text, sizeof(text), touched);
    show_text("  lookup new", found, text);
    show("  stamp", touched);

    show("remove absent", cofrin_remove(v, "nothing"));
    show("remove set", cofrin_remove(v, "set"));
    strcpy(text, "zzz");
    show("  lookup set", cofrin_lookup(v, "set", text, sizeof(text), touched));
    // Left open: saved when the host unloads its plug-ins at the end.
}
