// cofrin_get by its number of arguments: an integer (strtol's reading), a
// float, a string, and 0 for any other count; each with an absent key too.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

// (embryo_cc miscompiles arrays of strings, hence one call per case.)
int_case(v, const text[])
{
    cofrin_pset(v, text, text);
    show_text("int", cofrin_get(v, text), text);
}

main()
{
    new v = cofrin_open("forms");
    new r;

    int_case(v, "12abc");
    int_case(v, "abc");
    int_case(v, "99999999999");
    int_case(v, "-7");
    int_case(v, "  42");
    int_case(v, "-99999999999");
    int_case(v, "+5");
    int_case(v, "0x1f");
    int_case(v, "");
    show("int absent", cofrin_get(v, "absent"));

    new Float:f;
    cofrin_pset(v, "f1", "2.5");
    cofrin_pset(v, "f2", "-1e3");
    cofrin_pset(v, "f3", "12abc");
    r = cofrin_get(v, "f1", f);
    show_float("float 2.5", r, f);
    r = cofrin_get(v, "f2", f);
    show_float("float -1e3", r, f);
    r = cofrin_get(v, "f3", f);
    show_float("float 12abc", r, f);
    f = 7.0;
    r = cofrin_get(v, "absent", f);
    show_float("float absent", r, f);

    // The string form: the copy is cut at maxlen characters and returns
    // what was copied; a negative maxlen copies nothing.
    new text[32], maxlen;
    cofrin_pset(v, "s", "hello world");
    maxlen = sizeof(text) - 1;
    r = cofrin_get(v, "s", text, maxlen);
    show_text("string whole", r, text);
    maxlen = 5;
    r = cofrin_get(v, "s", text, maxlen);
    show_text("string maxlen 5", r, text);
    strcpy(text, "zzz");
    maxlen = 0;
    r = cofrin_get(v, "s", text, maxlen);
    show_text("string maxlen 0", r, text);
    strcpy(text, "zzz");
    maxlen = -4;
    r = cofrin_get(v, "s", text, maxlen);
    show_text("string maxlen -4", r, text);
    strcpy(text, "zzz");
    maxlen = sizeof(text) - 1;
    r = cofrin_get(v, "absent", text, maxlen);
    show_text("string absent", r, text);

    // The stocks.
    show("get_int", cofrin_get_int(v, "12abc"));
    show_float("get_float", 0, cofrin_get_float(v, "f1"));
    new small[4];
    r = cofrin_get_string(v, "s", small);
    show_text("get_string into 4 cells", r, small);

    // Five arguments: no form, 0.
    new a, b, c;
    show("five arguments", cofrin_get(v, "12abc", a, b, c));
}
