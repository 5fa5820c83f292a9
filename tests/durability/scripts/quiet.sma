// Changes 150 ms apart, as a quiet server makes them, then death by SIGKILL.
// Under the default sync mode each of them reaches the journal file before
// its native returns, since the last flush was 100 ms or more before it.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("quiet");
    cofrin_set(v, "first", "1");
    host_sleep(150);
    cofrin_set(v, "second", "2");
    host_sleep(150);
    cofrin_remove(v, "first");
    host_sleep(150);
    cofrin_touch(v, "created", 777);
    host_sleep(150);
    cofrin_pset(v, "last", "4");
    host_crash();
}
