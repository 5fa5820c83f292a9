// The names a script may give a vault, and the file path each one becomes.

#include <gtest/gtest.h>
#include <string.h>

#include <string>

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

}  // namespace
