#include <zarvo_host>
#include <cofrin>

// Scripts pass anything: every call below gets its documented result, and
// the entries set first are all there at the end, and after a reopen
// (bad_input_reopen.sma).

new g_long[70000];
new g_got[70000];

say(const what[], n)
{
    new line[160];
    snprintf(line, sizeof(line), "%s: %d\n", what, n);
    print(line);
}

// Fills g_long with `length` letters.
letters(length)
{
    for (new i = 0; i < length; i++)
        g_long[i] = 'a' + i % 26;
    g_long[length] = 0;
}

// What the vault holds for `key`: found or not, its length and stamp.
show(v, const what[], const key[])
{
    new stamp = -1;
    g_got[0] = 0;
    new found = cofrin_lookup(v, key, g_got, sizeof(g_got), stamp);
    new line[160];
    snprintf(line, sizeof(line), "%s: found %d, length %d, stamp %d\n", what, found,
             strlen(g_got), stamp);
    print(line);
}

main()
{
    new v = cofrin_open("bad");
    say("open bad", v);
    cofrin_pset(v, "keep", "kept value");
    cofrin_pset(v, "", "empty key");
    cofrin_pset(v, "caf\195;\169;", "\195;\169;t\195;\169;");

    // Ids that name no open vault: an error each, result 0, nothing changes.
    say("set on -1", cofrin_set(-1, "keep", "lost"));
    say("set on 99", cofrin_set(99, "keep", "lost"));
    say("get on 1000000", cofrin_get(1000000, "keep"));
    say("close on -5", cofrin_close(-5));
    new other = cofrin_open("other");
    cofrin_close(other);
    say("remove on a closed id", cofrin_remove(other, "keep"));

    // Maximum lengths: negative and zero give nothing, a huge one the whole
    // value.
    new stamp = 0;
    g_got[0] = 'X';
    g_got[1] = 0;
    say("lookup max -7", cofrin_lookup(v, "keep", g_got, -7, stamp));
    say("  characters", strlen(g_got));
    say("lookup max 0", cofrin_lookup(v, "keep", g_got, 0, stamp));
    say("  characters", strlen(g_got));
    say("lookup max 1", cofrin_lookup(v, "keep", g_got, 1, stamp));
    say("  characters", strlen(g_got));
    say("lookup max 5", cofrin_lookup(v, "keep", g_got, 5, stamp));
    say("  characters", strlen(g_got));
    say("lookup max 2000000000", cofrin_lookup(v, "keep", g_got, 2000000000, stamp));
    say("  characters", strlen(g_got));
    new maxlen = -3;
    say("get string max -3", cofrin_get(v, "keep", g_got, maxlen));
    maxlen = 4;
    say("get string max 4", cofrin_get(v, "keep", g_got, maxlen));
    say("  characters", strlen(g_got));

    // The empty key is a key like any other.
    show(v, "empty key", "");
    cofrin_remove(v, "");
    show(v, "empty key removed", "");
    cofrin_pset(v, "", "empty key");

    // Keys: 255 bytes are kept whole, a 256th byte is cut.
    letters(255);
    cofrin_pset(v, g_long, "two fifty-five");
    show(v, "key of 255", g_long);
    letters(256);
    cofrin_pset(v, g_long, "two fifty-six");
    show(v, "key of 256", g_long);
    letters(255);
    show(v, "key of 255 after the 256", g_long);

    // Values: 65535 bytes are kept whole; a longer one is cut there.
    letters(65535);
    cofrin_pset(v, "v65535", g_long);
    show(v, "value of 65535", "v65535");
    letters(65536);
    cofrin_pset(v, "v65536", g_long);
    show(v, "value of 65536", "v65536");

    // Names: a ".." or "." part, an empty part or a path too long: -1.
    say("open ..", cofrin_open(".."));
    say("open ../up", cofrin_open("../up"));
    say("open a/../b", cofrin_open("a/../b"));
    say("open ./here", cofrin_open("./here"));
    say("open a//b", cofrin_open("a//b"));
    letters(300);
    say("open a 300-letter name", cofrin_open(g_long));
    say("open caf\195;\169; (bytes above 0x7f)", cofrin_open("caf\195;\169;") >= 0);

    // Bytes above 0x7f come back as they went in.
    new value[16];
    cofrin_get_string(v, "caf\195;\169;", value);
    say("high bytes back", strcmp(value, "\195;\169;t\195;\169;") == 0);

    // Nothing that was set is lost.
    show(v, "keep", "keep");
    show(v, "empty key again", "");
}
