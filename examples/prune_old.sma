/* Forgets players who have not been seen for 30 days: removes every entry
 * of the vault "scores" (see score_keeper.sma) whose stamp is older than
 * that. Permanent entries, set with cofrin_pset, always stay.
 *
 * Run it once a day, e.g. from a map-change event.
 */
#include <example_host>
#include <cofrin>

#define DAYS_KEPT 30

main()
{
    new scores = cofrin_open("scores");
    if (scores < 0) {
        print("prune_old: cannot open the vault \"scores\"\n");
        return;
    }
    // host_time() is the clock the vault stamps entries with. A start of 0
    // leaves the range open below: everything stamped before the cutoff goes.
    new cutoff = host_time() - DAYS_KEPT * 24 * 60 * 60;
    new removed = cofrin_prune(scores, 0, cutoff);

    new line[80];
    snprintf(line, sizeof(line), "Forgot %d players not seen for %d days.\n", removed, DAYS_KEPT);
    print(line);
    cofrin_close(scores);
}
