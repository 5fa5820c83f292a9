#include <zarvo_host>
#include <cofrin>

main()
{
    new value[32];
    new vault = cofrin_open("chain");
    cofrin_get_string(vault, "left", value);
    print(value);
    print("\n");
}
