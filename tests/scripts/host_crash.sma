#include <zarvo_host>

main()
{
    print("before the crash\n");
    host_crash();
    print("after the crash\n");
}
