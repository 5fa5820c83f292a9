// Query natives' changes, one after another, then death by SIGKILL: in the
// write and fsync modes every one of them is in the journal already.
#include <crash_queries>

main()
{
    crash_after_changes(0);
}
