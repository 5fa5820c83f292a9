// Writes w0..w599 over some 3 s while the driver takes Redis away, then
// waits for the reader to have them all.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/outage");
    write_values(v, "w", 600, 5);
    cofrin_set(v, "end", "1");
    wait_value(v, "ack", "1", WAIT_MS);
    cofrin_close(v);
}
