// Query natives' changes 150 ms apart, then death by SIGKILL: in the default
// mode each reaches the journal file before its native returns.
#include <crash_queries>

main()
{
    crash_after_changes(150);
}
