#include <zarvo_host>

main()
{
    no_such_function();
}
