// Ids: counted up from 0 on a fresh module, freed ids handed out again in the
// order they were closed, one id (and one load) per name, and the checks that
// every native makes of the id it is given.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    show("open a", cofrin_open("a"));
    show("open b", cofrin_open("b"));
    show("close 1", cofrin_close(1));
    show("close 0", cofrin_close(0));
    show("open c", cofrin_open("c"));
    show("open d", cofrin_open("d"));
    show("open e", cofrin_open("e"));

    // c is open as 1: opening it again neither makes a new vault nor reloads
    // its (empty) file over what is in memory.
    cofrin_pset(1, "k", "kept");
    show("open c again", cofrin_open("c"));
    new text[32];
    cofrin_get_string(1, "k", text);
    show_text("c still holds k", 0, text);

    // A script that holds a closed id reaches whatever vault gets it next.
    new held = 0;
    show("close d", cofrin_close(held));
    show("open f", cofrin_open("f"));
    cofrin_pset(0, "name", "f");
    cofrin_get_string(held, "name", text);
    show_text("held id reads f", held, text);

    // Invalid ids: 2 (e, closed below), -1, 3 (past the end), 1000000. Each
    // native reports the id and returns 0.
    show("close e", cofrin_close(2));
    show("close 2 again", cofrin_close(2));
    show("close -1", cofrin_close(-1));
    // (Results are taken before they are shown: Pawn evaluates arguments
    // from the right.)
    new r, Float:f = 1.5, stamp = 99, maxlen = 5;
    strcpy(text, "untouched");
    show("get 3", cofrin_get(3, "k"));
    r = cofrin_get(3, "k", f);
    show_float("get 3 float", r, f);
    r = cofrin_get(3, "k", text, maxlen);
    show_text("get 3 string", r, text);
    r = cofrin_lookup(3, "k", text, sizeof text, stamp);
    show_text("lookup 3", r, text);
    show("lookup 3 stamp", stamp);
    show("set 3", cofrin_set(3, "k", "v"));
    show("pset 3", cofrin_pset(3, "k", "v"));
    show("prune 3", cofrin_prune(3, 0, 0));
    show("remove 3", cofrin_remove(3, "k"));
    show("touch 3", cofrin_touch(3, "k"));
    show("touch 1000000", cofrin_touch(1000000, "k", 5));
    show("close 3", cofrin_close(3));
    show("get -1", cofrin_get(-1, "k"));
}
