// The names a script may give a vault, and the file path each one becomes.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TempDirTest.h"
#include "VaultNames.h"

namespace {

struct NameCase {
    const char* name;
    bool usable;
};

TEST(VaultNamesTest, OnlyNamesThatReachOneFileOneWayAndNoOtherVaultsFilesAreUsable) {
    const NameCase cases[] = {
        // Reaching outside the vault directory.
        {"..", false},
        {"../escape", false},
        {"a/../b", false},
        {"sub/..", false},
        {"sub/../..", false},
        // Another spelling of a usable name.
        {".", false},
        {"./sub/inner", false},
        {"sub/./inner", false},
        {"sub/.", false},
        {"sub//inner", false},
        {"/sub/inner", false},
        {"sub/", false},
        {"/", false},
        {"", false},
        // The files of another vault: its journal, temporary file, lock and
        // the copies kept aside, as a directory or as the vault itself.
        {"victim.journal/x", false},
        {"victim.vault.tmp/x", false},
        {"victim.vault.lock/x", false},
        {"victim.vault/x", false},
        {"victim.vault.bad-1766300000/x", false},
        {"victim.journal.bad-1766300000-2/x", false},
        {"sub/x.vault", false},
        {"x.journal", false},
        {"x.tmp", false},
        {"x.lock", false},
        {"x.bad-12", false},
        {"x.bad-12-3", false},
        // Endings that only look like those.
        {"x.vaults", true},
        {"x.journaled/y", true},
        {"x.bad-", true},
        {"x.bad-12-", true},
        {"x.bad-a1", true},
        {"x-12", true},
        {"vault", true},
        {"x.lock.d/y", true},
        // Dots that are not a whole component, subdirectories.
        {"...", true},
        {"a..b", true},
        {"..x", true},
        {"x..", true},
        {".hidden", true},
        {"sub/inner", true},
        {"a/b/c", true},
        {"plain", true},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(NameIsUsable(c.name), c.usable) << '"' << c.name << '"';
    }
}

struct PathCase {
    const char* name;
    size_t size;       // of the path buffer
    const char* path;  // null when refused
};

TEST(VaultNamesTest, APathIsMadeOnlyWhenTheNameIsUsableAndItFitsWhole) {
    // "dir/" + name + ".vault" and the terminator.
    const PathCase cases[] = {
        {"v", 255, "dir/v.vault"},
        {"", 255, nullptr},
        {"v.journal/x", 255, nullptr},
        {"sub/inner", 255, "dir/sub/inner.vault"},
        {"../v", 255, nullptr},
        {"sub//v", 255, nullptr},
        {"v", 12, "dir/v.vault"},  // exactly fits
        {"v", 11, nullptr},        // would lose the last byte
        {"v", 1, nullptr},
    };
    for (const PathCase& c : cases) {
        char path[255];
        memset(path, 'x', sizeof(path));
        bool made = VaultPathFor("dir", c.name, path, c.size);
        EXPECT_EQ(made, c.path != nullptr) << '"' << c.name << "\" in " << c.size;
        if (made && c.path) {
            EXPECT_STREQ(path, c.path);
        }
    }
}

class NameDirectoriesTest : public TempDirTest {};

TEST_F(NameDirectoriesTest, EveryMissingDirectoryOfANameIsMadeWithMode0755AndNoMore) {
    mode_t old = umask(022);
    mkdir(Path("maps").c_str(), 0700);  // one that exists stays as it is
    for (const char* name : {"top", "maps/de_dust2", "maps/new/inner/x", "a/b"}) {
        char path[512];
        ASSERT_TRUE(VaultPathFor(dir_.c_str(), name, path, sizeof(path)));
        MakeNameDirectories(path, name);
    }
    umask(old);
    struct Expected {
        const char* dir;
        mode_t mode;
    } made[] = {{"maps", 0700}, {"maps/new", 0755}, {"maps/new/inner", 0755}, {"a", 0755}};
    for (const Expected& e : made) {
        struct stat st;
        ASSERT_EQ(stat(Path(e.dir).c_str(), &st), 0) << e.dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.dir;
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.dir;
    }
    // Directories only: no vault file, nothing for the last part of a name.
    size_t entries = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
        EXPECT_TRUE(e.is_directory()) << e.path();
        entries++;
    }
    EXPECT_EQ(entries, 4u);
}

}  // namespace
