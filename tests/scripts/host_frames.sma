// Frames as a module sees them: counted by the probe's frame function while
// the script sleeps. host_frames_after.sma counts the one between scripts.
#include <zarvo_host>
#include <probe>

main()
{
    if (!probe_frames_start()) {
        print("no frames offered\n");
        return;
    }
    new line[64];
    snprintf(line, sizeof(line), "before sleeping: %d\n", probe_frames());
    print(line);
    host_sleep(100);
    snprintf(line, sizeof(line), "after 100 ms of host_sleep: %d\n", probe_frames());
    print(line);
}
