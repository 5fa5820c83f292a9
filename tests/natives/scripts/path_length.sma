// A vault file path must fit 254 characters: the longest name that fits
// opens, one character more is refused, and a name whose cut path would be
// another vault's file is refused rather than cut into that file.
#include <zarvo_host>
#include <cofrin>
#include <probe>
#include <natives_test>

fill(name[], n, c)
{
    for (new i = 0; i < n; i++) {
        name[i] = c;
    }
    name[n] = 0;
}

main()
{
    // The vault directory exactly as the module builds it.
    new datadir[300], dir[300];
    probe_localinfo("zarvo_datadir", "addons/zarvo/data", datadir, sizeof(datadir) - 1);
    strcat(datadir, "/vault");
    probe_path(datadir, dir, sizeof(dir) - 1);
    // "<dir>/<name>.vault" in 254 characters.
    new longest = 254 - strlen(dir) - 1 - 6;
    if (longest < 1) {
        print("the test directory's path is too long for this test\n");
        return;
    }

    new name[300];
    fill(name, longest, 'v');
    new victim = cofrin_open(name);
    show("longest name opens", victim >= 0);
    cofrin_pset(victim, "who", "victim");

    fill(name, longest + 1, 'w');
    show("one more character", cofrin_open(name));

    // Cut to 254 characters, this name's path is the victim's.
    fill(name, longest, 'v');
    strcat(name, ".vaultx");
    show("name whose cut path is the victim's", cofrin_open(name));
    new text[16];
    cofrin_get_string(victim, "who", text);
    show_text("victim", victim, text);
    cofrin_close(victim);
}
