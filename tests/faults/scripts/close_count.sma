#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("t");
    new line[32];
    snprintf(line, sizeof(line), "entries: %d\n", cofrin_count(v));
    print(line);
}
