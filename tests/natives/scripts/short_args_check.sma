#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    // Still open, under the same id, and still empty.
    new v = cofrin_open("short");
    new text[8], stamp;
    show("short still open as", v);
    show("k was not set", cofrin_lookup(v, "k", text, sizeof(text), stamp));
    show("t was not touched", cofrin_lookup(v, "t", text, sizeof(text), stamp));
}
