// The same host with the modules loaded the other way round; and the file
// that the other module's vault left alone still holds its entries.
#include <zarvo_host>
#include <cofrin>
#include <othermodule>
#include <natives_test>

main()
{
    show("manager, the same at two calls", other_mngr());
    new v = cofrin_open("seed");
    new text[8], stamp;
    new found = cofrin_lookup(v, "b", text, sizeof(text), stamp);
    show_text("cofrin reads b", found, text);
    show("  stamp", stamp);
    show("  a", cofrin_get(v, "a"));

    new h = other_create("vault/seed.vault");
    show("other module's vault over it, items", other_items(h));
    other_destroy(h);
    cofrin_close(v);
}
