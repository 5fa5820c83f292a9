// Sets x0..x<CRASH_SETS - 1> (60 unless the case says) to values of 200
// characters and dies at once. Records that long fill the journal's buffer
// and the outbox's at different moments; 5000 of them fill more than a
// megabyte of the outbox file.
#include "shared.inc"

main()
{
    new v = cofrin_open("shared/crash");
    new key[16], value[201];
    for (new i = 0; i < 200; i++) {
        value[i] = 'p';
    }
    value[200] = EOS;
    for (new i = 0; i < CRASH_SETS; i++) {
        snprintf(key, sizeof(key), "x%d", i);
        cofrin_set(v, key, value);
    }
    host_crash();
}
