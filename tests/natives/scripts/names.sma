// Vault names: a ".." component is refused, whatever else it holds, and so
// are "." and empty components (other spellings of a name that is usable),
// the empty name, and components named as another vault's files are (its
// journal, temporary file, lock, or a copy kept aside);
// dots elsewhere and a plain slash into a directory that exists are kept as
// they stand; a slash into a missing directory creates it, and every missing
// one on the way.
#include <zarvo_host>
#include <cofrin>
#include <natives_test>

name_case(const name[])
{
    new id = cofrin_open(name);
    show_text("open", id, name);
    if (id >= 0) {
        cofrin_pset(id, "name", name);
        cofrin_close(id);
    }
}

main()
{
    name_case("..");
    name_case("../escape");
    name_case("a/../b");
    name_case("sub/..");
    name_case("sub/../..");
    name_case("...");
    name_case("a..b");
    name_case("..x");
    name_case("x..");
    name_case(".");
    name_case("./sub/inner");
    name_case("sub/./inner");
    name_case("sub//inner");
    name_case("/sub/inner");
    name_case("sub/");
    name_case("");
    name_case("victim");
    name_case("victim.journal/x");
    name_case("victim.vault.tmp/x");
    name_case("victim.vault.lock/x");
    name_case("victim.vault.bad-1766300000/x");
    name_case("victim.vault");
    name_case("sub/inner");
    name_case("a/deep");
    name_case("missing/deeper/x");
}
