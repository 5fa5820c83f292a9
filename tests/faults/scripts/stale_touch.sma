#include <zarvo_host>
#include <cofrin>

// Touches change stamps in memory only; the close saves them. The fault shim
// kills the host right after the save's rename, before the journal is
// deleted, so the next open finds this run's journal beside a vault file
// that already holds everything.
main()
{
    new v = cofrin_open("t");
    new line[32];
    // a is permanent here, so this prune keeps it; then a gets a stamp.
    snprintf(line, sizeof(line), "pruned %d\n", cofrin_prune(v, -10, 0));
    print(line);
    cofrin_touch(v, "a", 5000);
    // b gets a stamp that the next prune removes.
    cofrin_set(v, "b", "gone");
    cofrin_touch(v, "b", 500);
    snprintf(line, sizeof(line), "pruned %d\n", cofrin_prune(v, 0, 1000));
    print(line);
    // c is created by a touch: its record carries the time of the call.
    cofrin_touch(v, "c", 7000);
    // The save runs on after the close returns, and the kill comes in it.
    cofrin_close(v);
}
