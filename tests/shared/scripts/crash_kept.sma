// The writer after a crash in buffered mode, which keeps only what reached
// the journal's file: it says how many of x0..x59 it kept, as a change of its
// own, sent after everything its outbox held.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    cofrin_set_int(v, "kept", count_keys(v, "x", 60));
    wait_value(v, "ack", "1", 15000);
    cofrin_close(v);
}
