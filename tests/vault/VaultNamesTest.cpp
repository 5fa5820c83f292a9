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

TEST(VaultNamesTest, OnlyNamesThatReachOneFileOneWayAreUsable) {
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
        // Dots that are not a whole component, subdirectories, the empty name.
        {"...", true},
        {"a..b", true},
        {"..x", true},
        {"x..", true},
        {".hidden", true},
        {"sub/inner", true},
        {"a/b/c", true},
        {"", true},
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
        {"", 255, "dir/.vault"},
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
