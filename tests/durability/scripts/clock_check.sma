// The stamps clock.sma's vault came back with after its SIGKILL.
#include <zarvo_host>
#include <cofrin>

#include "clock.inc"

main()
{
    show_stamps(cofrin_open("clock"));
}
