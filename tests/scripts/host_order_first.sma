#include <zarvo_host>

main()
{
    print("first\n");
}
