#include <zarvo_host>

main()
{
    new cells[2];
    new i = 100000;
    print("before the fault\n");
    cells[i] = 1;
    print("after the fault\n");
}
