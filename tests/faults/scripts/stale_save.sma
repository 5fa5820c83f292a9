#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("t");
    cofrin_pset(v, "a", "kept");
    cofrin_close(v);
    print("saved\n");
}
