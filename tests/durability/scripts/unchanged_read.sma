// A map change that only reads: open, look-ups, close.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("map");
    new text[16], stamp;
    cofrin_lookup(v, "k7", text, sizeof(text), stamp);
    cofrin_get_int(v, "k8");
    cofrin_get_int(v, "absent");
    print(cofrin_close(v) ? "closed\n" : "not closed\n");
}
