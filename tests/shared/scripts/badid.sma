// A server whose id is no id: its shared vaults do not open, its local ones do.
#include "shared.inc"

main()
{
    new line[64];
    snprintf(line, sizeof(line), "shared %d, local %d\n", cofrin_open("shared/dup"),
             cofrin_open("local") >= 0);
    print(line);
}
