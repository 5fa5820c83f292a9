/* Per-player settings with defaults, in the vault "settings": a player who
 * never chose a value gets the default, and one who did keeps it across
 * restarts.
 *
 * Settings are stored with cofrin_pset, as permanent entries, so pruning
 * never removes them. Keys are "<player>/<setting>".
 */
#include <example_host>
#include <cofrin>

new g_settings = -1;

setting_key(key[], size, const player[], const setting[])
{
    snprintf(key, size, "%s/%s", player, setting);
}

/* The player's value of a setting, or `fallback` when the player has none. */
get_setting(const player[], const setting[], fallback)
{
    new key[64], text[12], stamp;
    setting_key(key, sizeof(key), player, setting);
    // cofrin_lookup tells an absent entry from a stored 0, which cofrin_get
    // cannot.
    if (!cofrin_lookup(g_settings, key, text, sizeof(text), stamp)) {
        return fallback;
    }
    return atoi(text);
}

set_setting(const player[], const setting[], value)
{
    new key[64], text[12];
    setting_key(key, sizeof(key), player, setting);
    snprintf(text, sizeof(text), "%d", value);
    cofrin_pset(g_settings, key, text);
}

/* Forgets the player's choice: the default applies again. */
reset_setting(const player[], const setting[])
{
    new key[64];
    setting_key(key, sizeof(key), player, setting);
    cofrin_remove(g_settings, key);
}

show_setting(const player[], const setting[], fallback)
{
    new line[80];
    snprintf(line, sizeof(line), "%s's %s: %d\n", player, setting,
             get_setting(player, setting, fallback));
    print(line);
}

main()
{
    g_settings = cofrin_open("settings");
    if (g_settings < 0) {
        print("player_settings: cannot open the vault \"settings\"\n");
        return;
    }
    new const volume_default = 50;

    show_setting("alice", "volume", volume_default);
    set_setting("alice", "volume", 80);
    set_setting("bob", "volume", 0);
    show_setting("alice", "volume", volume_default);
    show_setting("bob", "volume", volume_default);
    show_setting("carol", "volume", volume_default);
    reset_setting("alice", "volume");
    show_setting("alice", "volume", volume_default);

    cofrin_close(g_settings);
}
