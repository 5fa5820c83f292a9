// cofrin_lookup: at most maxlength - 1 characters of the value, the stamp,
// and 1 when the key exists; nothing written and 0 when it does not. A
// negative maxlength counts as 0.
#include <zarvo_host>
#include <cofrin>
// Included twice on purpose: cofrin.inc guards against it.
#include <cofrin>
#include <natives_test>

lookup_case(v, const what[], const key[], maxlength)
{
    new text[16] = "zzz", stamp = -1;
    new r = cofrin_lookup(v, key, text, maxlength, stamp);
    show_text(what, r, text);
    show("  stamp", stamp);
}

main()
{
    new v = cofrin_open("lookup");
    cofrin_set(v, "word", "abcdef");
    cofrin_touch(v, "word", 12345);
    cofrin_pset(v, "empty", "");

    lookup_case(v, "maxlength 4", "word", 4);
    lookup_case(v, "maxlength 7", "word", 7);
    lookup_case(v, "maxlength 16", "word", 16);
    lookup_case(v, "maxlength 1", "word", 1);
    lookup_case(v, "maxlength 0", "word", 0);
    lookup_case(v, "maxlength -3", "word", -3);
    lookup_case(v, "empty value", "empty", 16);
    lookup_case(v, "absent", "nothing", 16);
    cofrin_close(v);
}
