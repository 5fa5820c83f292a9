// A long pseudo-random run of opens and closes over 40 names, checked step by
// step against a model of the registry: an open name keeps its id, a new open
// takes the oldest freed id, else the next new one. It takes the id array and
// the queue of freed ids through several growths, the queue around its ring.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

#define NAMES 40
#define STEPS 3000

new g_idOf[NAMES];
new g_queue[STEPS];
new g_head, g_tail, g_next;

name_of(name[], size, n)
{
    snprintf(name, size, "v%d", n);
}

main()
{
    for (new n = 0; n < NAMES; n++) {
        g_idOf[n] = -1;
    }
    new seed = 12345, name[8], text[8];
    new opens, closes, mismatches, highest = -1;
    for (new step = 0; step < STEPS; step++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        new n = (seed >> 8) % NAMES;
        name_of(name, sizeof(name), n);
        if ((seed >> 20) % 5 < 3) {
            new want;
            if (g_idOf[n] >= 0) {
                want = g_idOf[n];
            } else if (g_head < g_tail) {
                want = g_queue[g_head++];
            } else {
                want = g_next++;
            }
            new got = cofrin_open(name);
            opens++;
            if (got != want) {
                mismatches++;
            }
            if (g_idOf[n] < 0) {
                // The vault this id now names must be this name's.
                cofrin_pset(got, "name", name);
            }
            cofrin_get_string(got, "name", text);
            if (strcmp(text, name) != 0) {
                mismatches++;
            }
            g_idOf[n] = want;
            if (want > highest) {
                highest = want;
            }
        } else if (g_idOf[n] >= 0) {
            if (cofrin_close(g_idOf[n]) != 1) {
                mismatches++;
            }
            closes++;
            g_queue[g_tail++] = g_idOf[n];
            g_idOf[n] = -1;
        }
    }
    show("opens", opens > 1000);
    show("closes", closes > 500);
    show("ids beyond 16 used", highest >= 16);
    show("mismatches", mismatches);
}
