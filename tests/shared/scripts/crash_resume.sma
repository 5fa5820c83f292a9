// The writer after its crash: opening sends what its outbox kept.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    wait_value(v, "ack", "1", 15000);
    cofrin_close(v);
}
