#include <zarvo_host>

native host_no_such_native();

main()
{
    host_no_such_native();
}
