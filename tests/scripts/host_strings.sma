#include <zarvo_host>
#include <probe>

// Longer than a host string buffer (65535 bytes), so a copy is cut there.
new g_long[70001];

show(const what[], n, const text[])
{
    new line[200];
    snprintf(line, sizeof(line), "%s: %d [%s]\n", what, n, text);
    print(line);
}

main()
{
    new out[32];
    new n;

    n = probe_echo("plain", out, sizeof(out) - 1);
    show("echo", n, out);
    n = probe_echo("caf\195;\169;", out, sizeof(out) - 1);
    show("bytes", n, out);
    n = probe_echo(!"packed text", out, sizeof(out) - 1);
    show("packed", n, out);
    n = probe_echo("abcdef", out, 3);
    show("max 3", n, out);
    n = probe_echo("abcdef", out, 0);
    show("max 0", n, out);

    // Embryo's snprintf stores bytes >= 0x80 sign-extended; they still read
    // as the one byte.
    new made[16];
    snprintf(made, sizeof(made), "%s", "\195;\169;t\195;\169;");
    n = probe_echo(made, out, sizeof(out) - 1);
    show("made", n, out);

    // Both host buffers hold their copy at once.
    n = probe_pair("left", "right", out, sizeof(out) - 1);
    show("pair", n, out);

    for (new i = 0; i < 70000; i++)
        g_long[i] = 'a' + i % 26;
    show("length 70000", probe_length(g_long), "");
    g_long[5] = 0;
    show("length 5", probe_length(g_long), g_long);
    show("length empty", probe_length(""), "");

    new Float:f;
    new whole;
    probe_store(f, "2.5", whole);
    show("float 2.5 doubled", round(f * 2.0), "");
    show("whole", whole, "");
}
