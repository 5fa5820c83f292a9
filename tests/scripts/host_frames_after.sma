// After host_frames.sma: the frame between the two scripts, then none once
// the function is unregistered.
#include <zarvo_host>
#include <probe>

main()
{
    new line[64];
    snprintf(line, sizeof(line), "in the next script: %d\n", probe_frames());
    print(line);
    if (probe_frames_stop()) {
        host_sleep(50);
        snprintf(line, sizeof(line), "50 ms after unregistering: %d\n", probe_frames());
        print(line);
    }
}
