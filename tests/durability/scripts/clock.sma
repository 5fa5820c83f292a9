// Sets and touches that read the clock, under a clock that moves a second at
// every reading; prints the stamps the vault holds, then dies by SIGKILL.
// clock_check.sma prints what the replay brought back: the same stamps.
#include <zarvo_host>
#include <cofrin>

#include "clock.inc"

main()
{
    new v = cofrin_open("clock");
    cofrin_set(v, "set", "1");
    cofrin_set(v, "touched", "2");
    cofrin_set(v, "set again", "3");
    cofrin_set(v, "set again", "4");
    cofrin_touch(v, "touched");
    cofrin_touch(v, "created");
    show_stamps(v);
    host_crash();
}
