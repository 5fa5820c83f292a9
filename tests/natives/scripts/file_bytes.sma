// Vault files as the natives leave them, checked byte for byte
// (file_bytes.files), and the longest key and value that persist.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

new g_big[65536 + 8];

fill(text[], n, c)
{
    for (new i = 0; i < n; i++) {
        text[i] = c;
    }
    text[n] = 0;
}

main()
{
    new v = cofrin_open("exact");
    cofrin_pset(v, "a", "bc");
    show("close exact", cofrin_close(v));

    v = cofrin_open("empty");
    show("close empty", cofrin_close(v));

    v = cofrin_open("negative");
    cofrin_pset(v, "n", "");
    cofrin_touch(v, "n", -2);
    show("close negative", cofrin_close(v));

    // A key is cut to 255 bytes, the same way wherever it is used.
    new key[301], text[8], stamp;
    v = cofrin_open("longkey");
    fill(key, 300, 'k');
    cofrin_pset(v, key, "v");
    show("300-byte key", cofrin_lookup(v, key, text, sizeof(text), stamp));
    fill(key, 255, 'k');
    show("its first 255 bytes", cofrin_lookup(v, key, text, sizeof(text), stamp));
    fill(key, 254, 'k');
    show("its first 254 bytes", cofrin_lookup(v, key, text, sizeof(text), stamp));
    cofrin_close(v);

    // A value of 65535 bytes, the most a value holds, comes back whole after
    // a save and a load.
    v = cofrin_open("bigvalue");
    fill(g_big, 65535, 'x');
    cofrin_pset(v, "b", g_big);
    cofrin_close(v);
    v = cofrin_open("bigvalue");
    g_big[0] = 0;
    new maxlen = sizeof(g_big) - 1;
    show("65535-byte value read back", cofrin_get(v, "b", g_big, maxlen));
    show("  its last byte is x", g_big[65534] == 'x' && g_big[65535] == 0);
}
