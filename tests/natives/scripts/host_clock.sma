// A data directory that does not exist yet is made by the host, and
// host_time() is the clock the vault stamps with: an entry set now is not
// before a minute ago and is before a second from now.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    new v = cofrin_open("clock");
    show("open", v >= 0);
    cofrin_set(v, "seen", "1");
    show("pruned before a minute ago", cofrin_prune(v, 0, host_time() - 60));
    show("pruned before a second from now", cofrin_prune(v, 0, host_time() + 1));
    cofrin_close(v);
}
