// Two servers with one id: the first holds it; the second's change must not
// reach Redis, and the first never sees it.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/dup");
    if (server() == 1) {
        cofrin_set(v, "first", "1");
        settle(v, 2500);
        dump_key(v, "second");
    } else {
        cofrin_set(v, "second", "1");
        settle(v, 1000);
    }
    cofrin_close(v);
}
