// cofrin_prune's count: both bounds exclusive, a zero bound open, permanent
// entries kept, negative stamps like any other.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    new v = cofrin_open("prune");
    cofrin_touch(v, "a", 100);
    cofrin_touch(v, "b", 200);
    cofrin_touch(v, "c", 300);
    cofrin_touch(v, "d", -5);
    cofrin_pset(v, "e", "permanent");
    cofrin_set(v, "f", "now");
    cofrin_touch(v, "g", 2000000000);

    show("prune 100 50", cofrin_prune(v, 100, 50));
    show("prune 200 300", cofrin_prune(v, 200, 300));
    show("prune 150 250", cofrin_prune(v, 150, 250));
    show("prune 0 150", cofrin_prune(v, 0, 150));
    show("prune 1999999999 0", cofrin_prune(v, 1999999999, 0));
    show("prune 0 0", cofrin_prune(v, 0, 0));
    show("prune 0 0 again", cofrin_prune(v, 0, 0));
    cofrin_close(v);
}
