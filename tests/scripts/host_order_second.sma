#include <zarvo_host>

main()
{
    print("second\n");
}
