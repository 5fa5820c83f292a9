// Who may read a vault's changes: the journal and the save's new file are
// never more open than the vault file, whatever the umask, and a new vault
// file is its owner's, or its group's in a directory the group shares.

#include <sys/stat.h>
#include <unistd.h>

#include "Journal.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

const int kNone = -1;

TEST_F(VaultDirTest, TheJournalAndTheSavedFileHaveTheVaultFilesBits) {
    struct Case {
        const char* name;
        mode_t umask;
        mode_t directory;
        int vault;     // the vault file's bits before the open, or kNone
        int expected;  // the vault file's and the journal's after it
    } cases[] = {
        {"new vault, umask 0", 0, 0700, kNone, 0600},
        {"new vault, world-writable directory, umask 0", 0, 01777, kNone, 0600},
        {"new vault, group-writable directory", 002, 02770, kNone, 0660},
        {"new vault, group-writable directory, umask 022", 022, 02770, kNone, 0640},
        {"private vault", 022, 0755, 0600, 0600},
        {"readable vault", 022, 0755, 0644, 0644},
        {"group vault, umask 077", 077, 0700, 0660, 0660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(vault_);
        ASSERT_EQ(chmod(dir_.c_str(), c.directory), 0);
        ScopedUmask mask(c.umask);
        if (c.vault != kNone) {
            WriteFile(vault_, file::Header(0));
            ASSERT_EQ(chmod(vault_.c_str(), static_cast<mode_t>(c.vault)), 0);
        }
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.Open());
        EXPECT_EQ(PermissionBits(vault_), c.expected);
        EXPECT_EQ(PermissionBits(journal_), c.expected);
        v.SetValue("a", "1", 1);
        ASSERT_TRUE(v.Close());
        EXPECT_EQ(PermissionBits(vault_), c.expected);
        EXPECT_EQ(Reopened(vault_), (Entries{{"a", {"1", 1}}}));
    }
}

// A journal told its bits gets them whether it is begun anew or resumed; one
// told none is made 0600 and leaves an existing file's bits alone.
TEST_F(VaultDirTest, AJournalGetsTheBitsItIsGivenPastTheUmask) {
    ScopedUmask mask(0);
    struct Case {
        const char* name;
        int before;  // the file's bits, or kNone
        int given;   // SetFileBits, or kNone
        bool resume;
        int expected;
    } cases[] = {
        {"new, given none", kNone, kNone, false, 0600},
        {"new, given 0640", kNone, 0640, false, 0640},
        {"begun over a 0644 file, given 0600", 0644, 0600, false, 0600},
        {"begun over a 0644 file, given none", 0644, kNone, false, 0644},
        {"resumed, 0666, given 0600", 0666, 0600, true, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(journal_);
        if (c.before != kNone) {
            WriteFile(journal_, "");
            ASSERT_EQ(chmod(journal_.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        Journal j(journal_.c_str());
        if (c.given != kNone) {
            j.SetFileBits(static_cast<uint32_t>(c.given));
        }
        ASSERT_TRUE(c.resume ? j.Resume(0) : j.Begin());
        EXPECT_EQ(PermissionBits(journal_), c.expected);
        j.End();
    }
}

}  // namespace
}  // namespace vt
