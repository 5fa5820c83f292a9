// The servers of the restart and failover cases, on a timetable the driver
// keeps to (ms from the start): server 1 writes a0..a99 at once and b0..b99
// at PHASE2; servers 1 and 2 then work until END. Server 3 joins late; each
// reports what it finds, waiting up to 10 s for what is missing.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/timed");
    if (server() == 3) {
        report_values(v, "a", 100, 10000);
        report_values(v, "b", 100, 10000);
    } else {
        if (server() == 1) {
            write_values(v, "a", 100, 0);
        }
        settle(v, PHASE2);
        if (server() == 1) {
            write_values(v, "b", 100, 0);
        }
        settle(v, END - PHASE2);
        // What has not come by END may still be on its way on a loaded
        // machine: waiting for it bounds the case by what arrives, not by when.
        report_values(v, "a", 100, 10000);
        report_values(v, "b", 100, 10000);
    }
    cofrin_close(v);
}
