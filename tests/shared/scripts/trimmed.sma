// Server 2 reads nothing while server 1 writes far more than the feed keeps:
// it finds the feed trimmed past its place and reads Redis's whole copy.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/trimmed");
    if (server() == 1) {
        wait_value(v, "ready", "1", 10000);
        write_values(v, "w", 600, 0);
        cofrin_set(v, "end", "1");
        wait_value(v, "ack", "1", 20000);
    } else {
        settle(v, 300);
        cofrin_set(v, "ready", "1");
        settle(v, 200);
        // No native, and no frames: nothing is read meanwhile.
        host_sleep(2500);
        report_values(v, "w", 600, 10000);
        cofrin_set(v, "ack", "1");
        settle(v, 300);
    }
    cofrin_close(v);
}
