/* Score keeper: keeps every player's score across map changes and server
 * restarts, in the vault "scores".
 *
 * Each score is set with cofrin_set, which stamps it with the current time,
 * so the stamp tells when the player last scored; prune_old.sma uses that to
 * forget players who have not played for a month.
 *
 * On a server, call add_score() from your kill or round-end events. Here
 * main() plays one short round, so each run adds to the scores the last run
 * left.
 */
#include <example_host>
#include <cofrin>

new g_scores = -1;

/* Adds points to a player's score and returns the new score. */
add_score(const player[], points)
{
    new score = cofrin_get_int(g_scores, player) + points;
    new text[12];
    snprintf(text, sizeof(text), "%d", score);
    cofrin_set(g_scores, player, text);
    return score;
}

show_score(const player[])
{
    new line[80];
    snprintf(line, sizeof(line), "%s: %d\n", player, cofrin_get_int(g_scores, player));
    print(line);
}

main()
{
    g_scores = cofrin_open("scores");
    if (g_scores < 0) {
        print("score_keeper: cannot open the vault \"scores\"\n");
        return;
    }

    // One round.
    add_score("alice", 10);
    add_score("bob", 5);
    add_score("alice", 3);

    print("Scores after this round:\n");
    show_score("alice");
    show_score("bob");

    // Closing saves the vault; a server closes it in its shutdown event (or
    // leaves it to the host, which saves every vault when it stops).
    cofrin_close(g_scores);
}
