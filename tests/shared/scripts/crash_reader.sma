#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    report_values(v, "x", 300, 15000);
    cofrin_set(v, "ack", "1");
    settle(v, 500);
    cofrin_close(v);
}
