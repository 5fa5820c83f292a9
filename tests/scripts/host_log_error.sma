#include <zarvo_host>
#include <probe>

main()
{
    probe_log("the probe's message\n");
    // A logged error is reported, and the script goes on.
    print("still running\n");
}
