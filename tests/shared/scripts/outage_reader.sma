// Waits for the writer's end mark and all its values.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/outage");
    wait_value(v, "end", "1", WAIT_MS);
    report_values(v, "w", 600, 10000);
    cofrin_set(v, "ack", "1");
    settle(v, 500);
    cofrin_close(v);
}
