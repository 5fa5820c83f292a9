// A FIFO, or anything else but a regular file, where a command would read or
// write a vault's file or journal: the command refuses at once (exit 1) and
// says what is there, instead of waiting for ever on the FIFO, and leaves it
// as it was.

#include <sys/stat.h>

#include <functional>

#include "BoundedRun.h"
#include "ToolTestSupport.h"

namespace tt {
namespace {

// Each case plants a FIFO or a directory under one of four fixed names, runs one command on it
// inside a bounded run, and then looks at what it left. The callback hands back the command's exit
// status and error text, which the checks read from the run's result. The planted path is kept
// apart from the arguments, because the message must name the file at fault, which may be a
// journal that the command line never mentions.
class FileKindsTest : public TempDirTest {};

TEST_F(FileKindsTest, EveryCommandRefusesANonFileAtAVaultsNamesWithoutWaiting) {
    const std::string vault = Path("x.vault"), journal = Path("x.journal");
    const std::string copy = Path("x.vault.20261221T061500Z"), other = Path("other.vault");
    auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
    auto directory = [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); };
    auto saved = [](const std::string& path) { WriteFile(path, file::Vault({{"k", {"v", 0}}})); };
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string planted;
        std::vector<std::string> args;
    } cases[] = {
        {"dump of a FIFO", [&] { fifo(vault); }, vault, {"dump", vault}},
        {"live dump beside a FIFO journal",
         [&] {
             // A sound vault, so that the refusal can only come from the journal.
             saved(vault);
             fifo(journal);
         },
         journal,
         {"dump", vault, "--live"}},
        {"check of a directory", [&] { directory(vault); }, vault, {"check", vault}},
        {"journal of a FIFO", [&] { fifo(journal); }, journal, {"journal", journal}},
        {"set beside a FIFO journal",
         [&] {
             saved(vault);
             fifo(journal);
         },
         journal,
         {"set", vault, "k", "w"}},
        {"backup of a FIFO", [&] { fifo(vault); }, vault, {"backup", vault}},
        {"merge into a FIFO",
         [&] {
             saved(other);
             fifo(vault);
         },
         vault,
         {"merge", other, other, "--into", vault}},
        {"restore of a FIFO copy",
         [&] {
             saved(vault);
             fifo(copy);
         },
         copy,
         {"restore", vault, copy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share these names, and mkfifo or mkdir fails on a name that is still taken.
        for (const std::string& p : {vault, journal, copy, other}) {
            std::filesystem::remove_all(p);
        }
        c.plant();
        fb::BoundedRun run = fb::RunWithin(10, [&](std::string* err) {
            ToolRun r = RunArgs(c.args);
            *err = r.err;
            return r.status;
        });
        // Checked first, since a run that was cut off has no exit status worth comparing.
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1) << run.text;
        EXPECT_NE(run.text.find(c.planted + " is a"), std::string::npos) << run.text;
        EXPECT_NE(run.text.find("not a regular file"), std::string::npos) << run.text;
        struct stat st;
        // lstat reads the file's type without opening it, so a FIFO cannot block the test here.
        ASSERT_EQ(lstat(c.planted.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

}  // namespace
}  // namespace tt
