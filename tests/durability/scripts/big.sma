// 100 values of 1000 bytes, then a close, whose save needs as much room
// again as the journal took.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("big");
    new key[12], value[1001];
    for (new c = 0; c < 1000; c++) {
        value[c] = 'a' + c % 26;
    }
    value[1000] = 0;
    for (new i = 0; i < 100; i++) {
        snprintf(key, sizeof(key), "k%d", 100 + i);
        cofrin_set(v, key, value);
    }
    cofrin_close(v);
}
