// Anything but a regular file at the name of a vault's file, journal,
// temporary file or lock file: cofrin_open returns -1 at once (a FIFO would
// stall it for ever), touching nothing, and the log says so once per name.
// A vault beside them opens as usual.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

kind_case(const name[])
{
    for (new i = 0; i < 2; i++) {
        new id = cofrin_open(name);
        show_text("open", id, name);
        if (id >= 0) {
            cofrin_pset(id, "name", name);
            cofrin_close(id);
        }
    }
}

main()
{
    kind_case("fifo_vault");
    kind_case("fifo_journal");
    kind_case("fifo_tmp");
    kind_case("fifo_lock");
    kind_case("dir_vault");
    kind_case("dir_journal");
    kind_case("plain");
}
