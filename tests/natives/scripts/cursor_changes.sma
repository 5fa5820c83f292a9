// What a cursor shows while its vault changes, a table of cases: each case
// fills the vault with k:01 .. k:08 (values 1 .. 8, permanent), opens a
// cursor, and makes its change after the cursor has shown `at` entries. The
// line printed is what the walk showed; a key the walk shows twice, an entry
// removed before the walk reached it, a key that was there all along but not
// shown, or a stale value would each change it.
#include <zarvo_host>
#include <cofrin>
#include <query_walk>

#define AT_EACH -1

new g_Vault;
new g_Other;

fill(v)
{
    cofrin_remove_prefix(v, "");
    new key[8], value[4];
    for (new i = 1; i <= 8; i++) {
        snprintf(key, sizeof(key), "k:0%d", i);
        snprintf(value, sizeof(value), "%d", i);
        cofrin_pset(v, key, value);
    }
}

// The change of case `what`, made once the walk has shown `key`.
change(const what, const key[])
{
    new v = g_Vault;
    switch (what) {
        case 1: cofrin_remove(v, key);
        case 2: {
            cofrin_remove(v, "k:03");
            cofrin_remove(v, "k:05");
            cofrin_remove(v, "k:08");
        }
        case 3: {
            cofrin_pset(v, "k:00", "new");
            cofrin_pset(v, "k:015", "new");
            cofrin_pset(v, "k:99", "new");
        }
        case 4: cofrin_pset(v, "k:05", "changed");
        case 5: {
            cofrin_remove(v, "k:04");
            cofrin_pset(v, "k:04", "back");
        }
        case 6: {
            // Enough new entries to double the table several times and to
            // move the vault's blocks to an arena of their own.
            new other[16];
            for (new i = 0; i < 5000; i++) {
                snprintf(other, sizeof(other), "x:%d", i);
                cofrin_pset(v, other, "x");
            }
        }
        case 7: cofrin_prune(v, 0, 0);
        case 8: cofrin_remove_prefix(v, "k:0");
        case 9: cofrin_close(v);
        case 10: {
            cofrin_remove(v, "k:06");
            cofrin_pset(v, "k:09", "100");
            cofrin_pset(v, "k:05", "-1");
        }
        case 11: cofrin_close(g_Other);
        case 12: cofrin_remove_prefix(v, "");
    }
}

// Walks `c`, making change `what` after the `at`-th entry (after each with
// AT_EACH), and prints what it showed.
walk_changing(c, const name[], what, at)
{
    new line[1500], key[64], value[64], stamp, n = 0;
    line[0] = 0;
    while (cofrin_next(c, key, sizeof(key), value, sizeof(value), stamp)) {
        if (n > 0) {
            strcat(line, " ");
        }
        strcat(line, key);
        strcat(line, "=");
        strcat(line, value);
        n++;
        if (at == AT_EACH || n == at) {
            change(what, key);
        }
    }
    cofrin_end(c);
    show_text(name, n, line);
}

main()
{
    g_Vault = cofrin_open("changes");
    new v = g_Vault;

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "remove the current key", 1, AT_EACH);
    show("  entries left", cofrin_count(v));

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "remove keys not yet reached", 2, 1);

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "set new keys with the prefix", 3, 1);
    walk(cofrin_find(v, "k:"), "  a new cursor shows them");

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "change a value ahead", 4, 1);

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "remove and set a key ahead", 5, 1);

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "double the table", 6, 1);
    show("  entries", cofrin_count(v));

    fill(v);
    cofrin_set_stamped(v, "k:02", "2", 100);
    cofrin_set_stamped(v, "k:04", "4", 100);
    cofrin_set_stamped(v, "k:06", "6", 100);
    walk_changing(cofrin_find(v, "k:"), "prune during the walk", 7, 1);

    fill(v);
    walk_changing(cofrin_find(v, "k:"), "remove the walk's prefix", 8, 3);

    // A top cursor keeps its ranking and shows the values the entries hold.
    fill(v);
    walk_changing(cofrin_top(v, 4), "top: remove, add and change ahead", 10, 1);

    fill(v);
    walk_changing(cofrin_top(v, 3, true), "top: remove everything", 12, 1);

    // Two cursors on one vault, and one on another whose vault closes.
    fill(v);
    g_Other = cofrin_open("other");
    cofrin_pset(g_Other, "o", "1");
    new other = cofrin_find(g_Other);
    new first = cofrin_find(v, "k:0");
    new second = cofrin_top(v, 2);
    walk(second, "second of two cursors");
    walk_changing(first, "first, the other vault closing", 11, 2);
    show("  the other vault's cursor is gone", cofrin_end(other));

    // Last: the vault closes during the walk, and its cursor with it.
    fill(v);
    walk_changing(cofrin_find(v, "k:"), "close the vault", 9, 2);
}
