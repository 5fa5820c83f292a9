// The first of two scripts that share one registry: ids are not tied to the
// script that opened the vault.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    show("first opens shared", cofrin_open("shared"));
    show("first opens other", cofrin_open("other"));
    cofrin_set(0, "from", "first");
}
