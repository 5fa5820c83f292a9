/* Ban list with expiry: bans in the vault "bans", one entry per player,
 * "ban:<id>", whose value is the reason and whose stamp the time the ban
 * ends (0: for ever).
 *
 * cofrin_set_stamped writes a ban and its end in one change, and
 * cofrin_prune lifts every ban that has ended in one call. cofrin_find
 * lists the bans by player id without a list of its own, and
 * cofrin_remove_prefix lifts every ban at once.
 *
 * On a server, call is_banned() when a player connects and lift_ended()
 * from a map-change event. Here main() bans, checks and lists.
 */
#include <example_host>
#include <cofrin>

new g_bans = -1;

/* Bans `player` for `minutes` (0: for ever). */
ban(const player[], const reason[], minutes)
{
    new key[72];
    snprintf(key, sizeof(key), "ban:%s", player);
    new until = minutes > 0 ? host_time() + minutes * 60 : 0;
    cofrin_set_stamped(g_bans, key, reason, until);
}

/* Whether `player` is banned now (1) or not (0): a ban that has ended but
 * was not lifted yet does not count. */
is_banned(const player[])
{
    new key[72], reason[64], until;
    snprintf(key, sizeof(key), "ban:%s", player);
    if (!cofrin_lookup(g_bans, key, reason, sizeof(reason), until)) {
        return 0;
    }
    return until == 0 || until > host_time() ? 1 : 0;
}

/* Lifts every ban that has ended: its stamp, the end, lies before now. Bans
 * for ever (stamp 0) stay. Returns how many were lifted. */
lift_ended()
{
    return cofrin_prune(g_bans, 0, host_time());
}

list_bans()
{
    new c = cofrin_find(g_bans, "ban:");
    new key[72], reason[64], until, line[160];
    while (cofrin_next(c, key, sizeof(key), reason, sizeof(reason), until)) {
        if (until == 0) {
            snprintf(line, sizeof(line), "  %s: %s, for ever\n", key[4], reason);
        } else if (until <= host_time()) {
            snprintf(line, sizeof(line), "  %s: %s, ended\n", key[4], reason);
        } else {
            snprintf(line, sizeof(line), "  %s: %s, %d minutes left\n", key[4], reason,
                     (until - host_time() + 59) / 60);
        }
        print(line);
    }
    cofrin_end(c);
}

show_check(const player[])
{
    new line[80];
    snprintf(line, sizeof(line), "%s banned: %s\n", player, is_banned(player) ? "yes" : "no");
    print(line);
}

main()
{
    g_bans = cofrin_open("bans");
    if (g_bans < 0) {
        print("ban_list: cannot open the vault \"bans\"\n");
        return;
    }

    ban("STEAM_0:1:100", "spamming", 30);
    ban("STEAM_0:0:200", "cheating", 0);
    ban("STEAM_0:1:300", "team killing", 24 * 60);
    // A ban that ended a minute ago, as one from last week would have.
    cofrin_set_stamped(g_bans, "ban:STEAM_0:1:400", "rude", host_time() - 60);

    show_check("STEAM_0:1:100");
    show_check("STEAM_0:1:400");
    show_check("STEAM_0:1:999");

    print("Bans:\n");
    list_bans();
    new line[64];
    snprintf(line, sizeof(line), "Lifted %d ended bans.\n", lift_ended());
    print(line);
    print("Bans now:\n");
    list_bans();

    // An amnesty.
    snprintf(line, sizeof(line), "Amnesty: lifted %d bans.\n", cofrin_remove_prefix(g_bans, "ban:"));
    print(line);
    cofrin_close(g_bans);
}
