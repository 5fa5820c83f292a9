#include <zarvo_host>
#include <natives_test>

native cofrin_open();

main()
{
    show("open, no argument", cofrin_open());
}
