#include <zarvo_host>
#include <probe>

show(const what[], n, const text[])
{
    new line[300];
    snprintf(line, sizeof(line), "%s: %d [%s]\n", what, n, text);
    print(line);
}

main()
{
    new out[256];
    new n;

    n = probe_path("addons/data/x.vault", out, sizeof(out) - 1);
    show("relative", n, out);
    n = probe_path("/var/lib/x.vault", out, sizeof(out) - 1);
    show("absolute", n, out);
    n = probe_path_r("addons/data/x.vault", out, sizeof(out) - 1, 255);
    show("into 255", n, out);
    // The host writes at most size bytes, its terminator included.
    n = probe_path_r("addons/data/x.vault", out, sizeof(out) - 1, 12);
    show("into 12", n, out);
}
