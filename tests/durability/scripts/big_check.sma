// How many of big.sma's values a vault holds.
#include <zarvo_host>
#include <cofrin>

main()
{
    new v = cofrin_open("big");
    new key[12], value[1001], line[40], back = 0;
    for (new i = 0; i < 100; i++) {
        snprintf(key, sizeof(key), "k%d", 100 + i);
        if (cofrin_get_string(v, key, value) == 1000) {
            back++;
        }
    }
    snprintf(line, sizeof(line), "values back: %d of 100", back);
    print(line);
    cofrin_close(v);
}
