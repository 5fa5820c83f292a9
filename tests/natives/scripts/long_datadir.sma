// A data directory whose vault directory does not fit the path buffer: no
// vault opens, since the module would only have a cut directory.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

main()
{
    show("open", cofrin_open("a"));
}
