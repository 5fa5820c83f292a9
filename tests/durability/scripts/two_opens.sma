// Opens and closes two vaults: a setting read at each open is read twice.
#include <zarvo_host>
#include <cofrin>

main()
{
    new a = cofrin_open("one");
    new b = cofrin_open("two");
    cofrin_set(a, "k", "1");
    cofrin_set(b, "k", "2");
    print(cofrin_close(a) && cofrin_close(b) ? "closed\n" : "not closed\n");
}
