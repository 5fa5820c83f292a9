/* A tour of the vault natives: run by scripts/demo through zarvo-host. */
#include <example_host>
#include <cofrin>

say(const text[])
{
    print(text);
}

main()
{
    new line[200];
    new vault = cofrin_open("scores");
    snprintf(line, sizeof(line), "opened vault \"scores\": id %d\n", vault);
    say(line);

    cofrin_set(vault, "alice", "42");
    cofrin_set(vault, "bob", "17.5");
    cofrin_pset(vault, "motd", "Welcome to the server");

    new motd[64];
    cofrin_get_string(vault, "motd", motd);
    snprintf(line, sizeof(line), "alice = %d, bob = %f, motd = \"%s\"\n",
             cofrin_get_int(vault, "alice"), cofrin_get_float(vault, "bob"), motd);
    say(line);

    new value[64];
    new stamp;
    cofrin_lookup(vault, "motd", value, sizeof(value), stamp);
    snprintf(line, sizeof(line), "motd has stamp %d: a permanent entry\n", stamp);
    say(line);

    // Pruning removes stamped entries in a range and never permanent ones.
    // (Pawn evaluates arguments from the last to the first: one call a line.)
    cofrin_touch(vault, "alice", 1000);
    new pruned = cofrin_prune(vault, 0, 2000);
    snprintf(line, sizeof(line), "pruned %d entry stamped before 2000; alice is now %d\n",
             pruned, cofrin_get_int(vault, "alice"));
    say(line);

    cofrin_close(vault);
    say("closed: the vault is saved in its vault file\n");

    vault = cofrin_open("scores");
    cofrin_get_string(vault, "motd", motd);
    snprintf(line, sizeof(line), "reopened as id %d: motd = \"%s\", bob = %f\n", vault, motd,
             cofrin_get_float(vault, "bob"));
    say(line);

    // A bad id is reported through the host as a script error, and returns 0.
    say("next, on purpose: cofrin_close(99), an id that is not open; the host logs a run-time error\n");
    snprintf(line, sizeof(line), "cofrin_close(99) returned %d\n", cofrin_close(99));
    say(line);
}
