// A map change that sets one entry: open, set, close.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("map");
    cofrin_set(v, "k7", "changed");
    print(cofrin_close(v) ? "closed\n" : "not closed\n");
}
