#include <zarvo_host>

main()
{
    new line[128];
    snprintf(line, sizeof(line), "%d %d %s|%c|%x\n", 42, -7, "text", 'q', 255);
    print(line);
    print("no newline, ");
    print("bytes: \195;\169;\n");
    print(!"packed: \195;\169;\n");
}
