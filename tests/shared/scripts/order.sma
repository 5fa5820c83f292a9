// A server that writes COUNT changes at once, so that they leave for Redis
// in several batches in flight together (the driver makes the first of them
// fail): it tells the driver it is connected ("ready"), waits for "go",
// writes k0.. and then lets replication work until the driver sets "closing".
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/order");
    cofrin_set(v, "ready", "1");
    for (new t = 0; t < WAIT_MS && cofrin_get_int_or(v, "go") != 1; t += 20) {
        settle(v, 20);
    }
    write_values(v, "k", COUNT, 0);
    for (new t = 0; t < WAIT_MS && cofrin_get_int_or(v, "closing") != 1; t += 20) {
        settle(v, 20);
    }
    report_values(v, "k", COUNT, 0);
    cofrin_close(v);
}
