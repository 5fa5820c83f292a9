// The writer after a crash, which keeps what reached the journal's file (in
// buffered and interval modes not every change that returned): it says how
// many of x0.. it kept, as a change of its own, sent after everything its
// outbox held.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    cofrin_set_int(v, "kept", count_keys(v, "x", CRASH_SETS));
    wait_value(v, "ack", "1", 15000);
    cofrin_close(v);
}
