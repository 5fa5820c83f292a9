// The natives beside the nine, one by one: count, find, top, next's buffers,
// remove_prefix, the stamped and numeric writes, the reads with defaults,
// and the reports of bad vault and cursor ids.
#include <zarvo_host>
#include <cofrin>
#include <query_walk>

float_case(v, const what[], Float:f)
{
    new text[32];
    cofrin_set_float(v, "f", f);
    cofrin_get_string(v, "f", text);
    new Float:back = cofrin_get_float(v, "f");
    show_text(what, back == f, text);
}

add_case(v, const what[], const key[], delta)
{
    new r = cofrin_add(v, key, delta);
    new text[32];
    cofrin_get_string(v, key, text);
    show_text(what, r, text);
}

main()
{
    new v = cofrin_open("queries");
    show("count empty", cofrin_count(v));
    walk(cofrin_find(v), "find on empty");
    walk(cofrin_top(v, 5), "top on empty");

    cofrin_pset(v, "p:b", "30");
    cofrin_pset(v, "p:a", "10");
    cofrin_pset(v, "p:c", "30");
    cofrin_pset(v, "p", "99");
    cofrin_pset(v, "q:z", "-5");
    cofrin_pset(v, "p:d", "x7");
    cofrin_pset(v, "P:e", "1000");
    show("count", cofrin_count(v));

    // Byte order: "P" before "p", a key before the longer keys it begins.
    walk(cofrin_find(v), "find all");
    walk(cofrin_find(v, "p"), "find p");
    walk(cofrin_find(v, "p:"), "find p:");
    walk(cofrin_find(v, "p:b"), "find p:b");
    walk(cofrin_find(v, "p:bb"), "find p:bb");
    walk(cofrin_find(v, "nothing"), "find nothing");

    // Values read as cofrin_get reads them ("x7" is 0); equal values in key
    // order; a count above the entries gives them all.
    walk(cofrin_top(v, 3), "top 3");
    walk(cofrin_top(v, 3, true), "top 3 ascending");
    walk(cofrin_top(v, 100, false, "p:"), "top 100 of p:");
    walk(cofrin_top(v, 2, true, "p:"), "top 2 ascending of p:");
    walk(cofrin_top(v, 0), "top 0");
    walk(cofrin_top(v, -4), "top -4");
    walk(cofrin_top(v, 1, false, "none"), "top of none");

    // next's buffers: sizeof each; a terminator always fits, a size below 1
    // writes nothing.
    new key[4], value[3], stamp = -1, r, c;
    c = cofrin_find(v, "p:a");
    r = cofrin_next(c, key, sizeof(key), value, sizeof(value), stamp);
    show_text("small key", r, key);
    show_text("  small value", r, value);
    show("  stamp", stamp);
    cofrin_end(c);
    new big[8] = "untold";
    c = cofrin_find(v, "p:a");
    r = cofrin_next(c, big, 0, big, -3, stamp);
    show_text("sizes 0 and -3", r, big);
    show("  then the end", cofrin_next(c, big, 8, big, 8, stamp));
    show("  and again", cofrin_next(c, big, 8, big, 8, stamp));
    cofrin_end(c);

    // Keys and values at their limits: a 255-byte key, a long value cut by
    // the buffer only.
    new longkey[300], longvalue[400], back[300], backvalue[400];
    for (new i = 0; i < 299; i++) {
        longkey[i] = 'a' + i % 26;
    }
    longkey[299] = 0;
    for (new i = 0; i < 399; i++) {
        longvalue[i] = '0' + i % 10;
    }
    longvalue[399] = 0;
    cofrin_set_stamped(v, longkey, longvalue, 77);
    c = cofrin_find(v, longkey);
    r = cofrin_next(c, back, sizeof(back), backvalue, sizeof(backvalue), stamp);
    show("long key found by its whole text", r);
    show("  key length (cut to 255)", strlen(back));
    show("  value length", strlen(backvalue));
    show("  stamp", stamp);
    cofrin_end(c);
    show("remove by the long key", cofrin_remove_prefix(v, longkey));

    // remove_prefix: the keys that start with the prefix, and only those.
    cofrin_pset(v, "r:1", "a");
    cofrin_pset(v, "r:2", "b");
    cofrin_pset(v, "r", "c");
    cofrin_pset(v, "rx", "d");
    show("remove r:", cofrin_remove_prefix(v, "r:"));
    walk(cofrin_find(v, "r"), "  left of r");
    show("remove r: again", cofrin_remove_prefix(v, "r:"));

    // Stamped and numeric writes.
    cofrin_set_stamped(v, "ban", "cheat", 2000000000);
    new text[32];
    stamp = 0;
    r = cofrin_lookup(v, "ban", text, sizeof(text), stamp);
    show_text("set_stamped", r, text);
    show("  stamp", stamp);
    cofrin_set_stamped(v, "ban", "again", 0);
    r = cofrin_lookup(v, "ban", text, sizeof(text), stamp);
    show_text("set_stamped permanent", r, text);
    show("  stamp", stamp);

    cofrin_set_int(v, "i", -2147483647 - 1);
    cofrin_get_string(v, "i", text);
    show_text("set_int min", cofrin_get(v, "i"), text);
    cofrin_set_int(v, "i", 0);
    cofrin_get_string(v, "i", text);
    show_text("set_int 0", cofrin_get(v, "i"), text);
    cofrin_set_int(v, "i", 2147483647);
    cofrin_get_string(v, "i", text);
    show_text("set_int max", cofrin_get(v, "i"), text);

    // The shortest text that reads back as the same float (1 when it does).
    float_case(v, "float 60.11", 60.11);
    float_case(v, "float 0.1", 0.1);
    float_case(v, "float -2.5", -2.5);
    float_case(v, "float 0", 0.0);
    float_case(v, "float 1e30", 1.0e30);
    float_case(v, "float 123456.7", 123456.7);
    float_case(v, "float 16777216", 16777216.0);
    float_case(v, "float 3.4028235e38", 3.4028235e38);
    float_case(v, "float 1.4e-45", 1.4e-45);

    // add: an absent key counts as 0; text that is no number as cofrin_get
    // reads it; the sum wraps as script arithmetic does.
    add_case(v, "add to absent", "score", 5);
    add_case(v, "add again", "score", 7);
    add_case(v, "add negative", "score", -20);
    cofrin_pset(v, "word", "12abc");
    add_case(v, "add to 12abc", "word", 1);
    cofrin_pset(v, "word", "abc");
    add_case(v, "add to abc", "word", 1);
    cofrin_set_int(v, "big", 2147483647);
    add_case(v, "add past the max", "big", 1);
    cofrin_touch(v, "score", 5);
    cofrin_add(v, "score", 0);
    cofrin_lookup(v, "score", text, sizeof(text), stamp);
    show("add stamps now", stamp > 5);

    // Reads with defaults.
    show("get_int_or present", cofrin_get_int_or(v, "score", 99));
    show("get_int_or absent", cofrin_get_int_or(v, "nope", 99));
    show("get_int_or absent, no fallback", cofrin_get_int_or(v, "nope"));
    cofrin_pset(v, "empty", "");
    show("get_int_or empty value", cofrin_get_int_or(v, "empty", 99));
    cofrin_set_float(v, "f", 60.11);
    show_float("get_float_or present", 1, cofrin_get_float_or(v, "f", 1.5));
    show_float("get_float_or absent", 1, cofrin_get_float_or(v, "nope", 1.5));
    show("exists score", cofrin_exists(v, "score"));
    show("exists empty value", cofrin_exists(v, "empty"));
    show("exists nope", cofrin_exists(v, "nope"));

    // Bad ids: each native reports and returns 0 (-1 for the queries that
    // open a cursor).
    c = cofrin_find(v);
    cofrin_end(c);
    show("end an ended cursor", cofrin_end(c));
    show("next on an ended cursor", cofrin_next(c, key, sizeof(key), value, sizeof(value), stamp));
    show("next on -1", cofrin_next(-1, key, sizeof(key), value, sizeof(value), stamp));
    show("next on 12345", cofrin_next(12345, key, sizeof(key), value, sizeof(value), stamp));
    // A vault id is no cursor id.
    show("end on the vault id", cofrin_end(v));
    new d = cofrin_find(v);
    show("a new cursor's id is not the ended one's", d != c);
    cofrin_end(d);
    show("count 7", cofrin_count(7));
    show("find 7", cofrin_find(7));
    show("top 7", cofrin_top(7, 3));
    show("remove_prefix 7", cofrin_remove_prefix(7, ""));
    show("set_stamped 7", cofrin_set_stamped(7, "k", "v", 1));
    show("set_int 7", cofrin_set_int(7, "k", 1));
    show("set_float 7", cofrin_set_float(7, "k", 1.0));
    show("add 7", cofrin_add(7, "k", 1));
    show("get_int_or 7", cofrin_get_int_or(7, "k", 5));
    show_float("get_float_or 7", 1, cofrin_get_float_or(7, "k", 2.5));
    show("exists 7", cofrin_exists(7, "k"));

    // Everything, and then nothing.
    show("remove all", cofrin_remove_prefix(v, ""));
    show("count after", cofrin_count(v));
    cofrin_close(v);
}
