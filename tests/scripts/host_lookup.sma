#include <zarvo_host>
#include <probe>

show(const name[], n)
{
    new line[120];
    snprintf(line, sizeof(line), "%s: %d\n", name, n);
    print(line);
}

main()
{
    // Host functions, one that --without takes away, and an unknown name.
    show("GetAmxString", probe_has("GetAmxString"));
    show("RegModuleMsgBeginHandler", probe_has("RegModuleMsgBeginHandler"));
    show("GetEngineFuncs", probe_has("GetEngineFuncs"));
    show("NoSuchFunction", probe_has("NoSuchFunction"));
    // Published by modules: the vault manager by cofrin, which loads first,
    // and the probe's own function, called through the pointer looked up.
    show("GetVaultMngr", probe_has("GetVaultMngr"));
    show("ProbeAnswer", probe_answer());
    // A stand-in reports the call on stderr and returns null.
    show("PrintSrvConsole", probe_call("PrintSrvConsole"));
}
