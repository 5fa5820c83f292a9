/* Leaderboard: every player's score in the vault "leaderboard", and the
 * top 10 with their ranks, as a /top10 command would print them.
 *
 * cofrin_add raises a score in one look-up and one change, and cofrin_top
 * ranks the whole vault by value on the game thread: one pass over its
 * entries (some 5 ms for a million players), with no index kept by the
 * script. Players with equal scores share a rank and are listed by name.
 *
 * On a server, call on_kill() from your kill event and show_top10() from a
 * chat command. Here main() plays a few rounds.
 */
#include <example_host>
#include <cofrin>

#define SHOWN 10

new g_board = -1;

/* Adds points to a player's score and returns the new score. */
on_kill(const player[], points)
{
    return cofrin_add(g_board, player, points);
}

show_top10()
{
    new c = cofrin_top(g_board, SHOWN);
    new player[64], score[16], stamp, line[128];
    new place = 0, rank = 0, last = 0;
    print("Top players:\n");
    while (cofrin_next(c, player, sizeof(player), score, sizeof(score), stamp)) {
        place++;
        new points = atoi(score);
        // Equal scores share the rank of the first of them.
        if (place == 1 || points != last) {
            rank = place;
        }
        last = points;
        snprintf(line, sizeof(line), "%d. %s: %d\n", rank, player, points);
        print(line);
    }
    cofrin_end(c);
    snprintf(line, sizeof(line), "(%d players ranked)\n", cofrin_count(g_board));
    print(line);
}

main()
{
    g_board = cofrin_open("leaderboard");
    if (g_board < 0) {
        print("leaderboard: cannot open the vault \"leaderboard\"\n");
        return;
    }

    // A few rounds on a busy server.
    new name[16];
    for (new p = 1; p <= 14; p++) {
        snprintf(name, sizeof(name), "player%d", p);
        on_kill(name, (p * 7) % 15);
    }
    on_kill("alice", 30);
    on_kill("bob", 12);
    on_kill("alice", 5);
    on_kill("carol", 23);

    show_top10();
    cofrin_close(g_board);
}
