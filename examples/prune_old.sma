/* Forgets players who have not been seen for 30 days: removes every entry
 * of the vault "scores" (see score_keeper.sma) whose stamp is older than
 * that. Permanent entries, set with cofrin_pset, always stay.
 *
 * Run it once a day, e.g. from a map-change event.
 */
#include <zarvo_host>
#include <cofrin>

#define DAYS_KEPT 30

/* Seconds since the Unix epoch, from Embryo's calendar date in UTC. */
unix_time()
{
    new year, month, day, yearday, weekday, hour, minute, Float:second;
    tzdate("UTC", year, month, day, yearday, weekday, hour, minute, second);
    // Days since 1970-01-01 of a date in the proleptic Gregorian calendar,
    // counted in years that start in March.
    if (month <= 2) {
        year--;
    }
    new era = year / 400;
    new yoe = year - era * 400;
    new mp = month > 2 ? month - 3 : month + 9;
    new doy = (153 * mp + 2) / 5 + day - 1;
    new doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    new days = era * 146097 + doe - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60 + round(second, FLOOR);
}

main()
{
    new scores = cofrin_open("scores");
    if (scores < 0) {
        print("prune_old: cannot open the vault \"scores\"\n");
        return;
    }
    new cutoff = unix_time() - DAYS_KEPT * 24 * 60 * 60;
    // A start of 0 leaves the range open below: everything stamped before
    // the cutoff goes.
    new removed = cofrin_prune(scores, 0, cutoff);

    new line[80];
    snprintf(line, sizeof(line), "Forgot %d players not seen for %d days.\n", removed, DAYS_KEPT);
    print(line);
    cofrin_close(scores);
}
