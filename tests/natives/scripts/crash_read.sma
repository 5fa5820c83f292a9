// Reads back what crash_write.sma did before it died: the first changes in
// full, then how far its sets came.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

#define WRITES 12000

main()
{
    new v = cofrin_open("crash");
    new text[16], stamp;
    show("a, pruned", cofrin_lookup(v, "a", text, sizeof(text), stamp));
    new found = cofrin_lookup(v, "perm", text, sizeof(text), stamp);
    show_text("perm", found, text);
    show("  stamp", stamp);
    show("gone, removed", cofrin_lookup(v, "gone", text, sizeof(text), stamp));
    show("old, pruned", cofrin_lookup(v, "old", text, sizeof(text), stamp));
    // The entry a touch created comes back from its record with the stamp
    // asked for.
    found = cofrin_lookup(v, "t", text, sizeof(text), stamp);
    show_text("t", found, text);
    show("  stamp", stamp);

    // The sets that came back: a prefix of the sequence, each value right.
    new key[8], want[8], prefix = -1, later = 0, wrong = 0;
    for (new i = 0; i < WRITES; i++) {
        snprintf(key, sizeof(key), "k%d", 10000 + i);
        if (!cofrin_lookup(v, key, text, sizeof(text), stamp)) {
            if (prefix < 0) {
                prefix = i;
            }
            continue;
        }
        if (prefix >= 0) {
            later++;
        }
        snprintf(want, sizeof(want), "v%d", 10000 + i);
        if (strcmp(text, want) != 0) {
            wrong++;
        }
    }
    show("sets recovered", prefix < 0 ? WRITES : prefix);
    show("sets recovered after a gap", later);
    show("wrong values", wrong);
}
