#include <zarvo_host>
#include <cofrin>

// Leaves a saved vault in the test's directory for host_chain_load.
main()
{
    new vault = cofrin_open("chain");
    cofrin_set(vault, "left", "behind");
    cofrin_close(vault);
    print("saved\n");
}
