// Writes x0..x299 and dies at once, before most of them were sent.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    write_values(v, "x", 300, 0);
    host_crash();
}
