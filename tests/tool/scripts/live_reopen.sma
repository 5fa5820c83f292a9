// The next open after the crash: it replays the journal and saves.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("live");
    if (v < 0) {
        print("cannot open the vault\n");
        return;
    }
    cofrin_close(v);
}
