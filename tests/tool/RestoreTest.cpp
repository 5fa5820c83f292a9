// restore: the copy comes back exactly, with its journal, and what it
// replaces is kept; a held vault and a damaged copy are refused untouched.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"
#include "VaultLock.h"

namespace {

using namespace tt;

class RestoreTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        copy_ = Path("scores.vault.20260101T000000Z");
        journalCopy_ = Path("scores.journal.20260101T000000Z");
    }

    // The names the restore reported for what it kept aside.
    static std::string KeptAs(const ToolRun& r, const std::string& what) {
        std::string lead = "the " + what + " it replaced is kept as ";
        size_t at = r.out.find(lead);
        if (at == std::string::npos) {
            return "";
        }
        at += lead.size();
        return r.out.substr(at, r.out.find('\n', at) - at);
    }

    // A copy of the vault as backup names it, and its journal's.
    std::string copy_;
    std::string journalCopy_;
};

// The case that made restore necessary: a journal a crash left beside the
// vault would be replayed over a copy put in its place by hand.
TEST_F(RestoreTest, BringsBackTheCopyAndKeepsTheCrashJournalAside) {
    const std::string old = file::Vault({{"a", {"1", 5}}, {"b", {"2", 0}}});
    const std::string crashJournal = rec::Insert("a", "changed", 9) + rec::Insert("new", "x", 9);
    WriteFile(vault_, old);
    WriteFile(journal_, crashJournal);
    WriteFile(copy_, file::Vault({{"a", {"from the copy", 7}}, {"c", {"3", 0}}}));

    ToolRun r = RunArgs({"restore", vault_, "--latest"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string vaultAside = KeptAs(r, "vault file"), journalAside = KeptAs(r, "journal");
    ASSERT_NE(vaultAside, "") << r.out;
    ASSERT_NE(journalAside, "") << r.out;
    EXPECT_EQ(vaultAside.rfind(vault_ + ".bad-", 0), 0u) << vaultAside;
    EXPECT_EQ(journalAside.rfind(journal_ + ".bad-", 0), 0u) << journalAside;
    EXPECT_EQ(ReadFile(vaultAside), old);
    EXPECT_EQ(ReadFile(journalAside), crashJournal);
    EXPECT_FALSE(Exists(journal_));
    EXPECT_EQ(ReadFile(vault_), ReadFile(copy_));
    EXPECT_EQ(OpenedFrom(vault_, journal_),
              (Entries{{"a", {"from the copy", 7}}, {"c", {"3", 0}}}));
    EXPECT_FALSE(Exists(vault_ + ".lock"));
    EXPECT_EQ(Contents().size(), 4u) << "the vault, the copy and the two kept aside";
}

// A copy taken from a running server is a vault file and the journal it had
// then, possibly ending inside a record: both come back, and the next open
// replays the journal as it would have after a crash at that moment.
TEST_F(RestoreTest, RestoresTheJournalTakenWithTheCopy) {
    WriteFile(vault_, file::Vault({{"now", {"1", 0}}}));
    WriteFile(copy_, file::Vault({{"a", {"1", 5}}}));
    const std::string copiedJournal =
        rec::Insert("b", "2", 6) + rec::Remove("a") + rec::Insert("torn", "x", 1).substr(0, 7);
    WriteFile(journalCopy_, copiedJournal);

    ToolRun r = RunArgs({"restore", vault_, copy_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("and its journal from " + journalCopy_), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(vault_), ReadFile(copy_));
    EXPECT_EQ(ReadFile(journal_), copiedJournal);
    EXPECT_EQ(OpenedFrom(vault_, journal_), (Entries{{"b", {"2", 6}}}));
    EXPECT_EQ(KeptAs(r, "journal"), "") << "there was no journal to keep";
}

// A vault whose file is gone comes back no more readable than its copy.
TEST_F(RestoreTest, AMissingVaultComesBackWithTheCopysPermissions) {
    WriteFile(copy_, file::Vault({{"a", {"1", 5}}}));
    WriteFile(journalCopy_, rec::Insert("b", "2", 6));
    chmod(copy_.c_str(), 0600);
    chmod(journalCopy_.c_str(), 0600);
    ToolRun r = RunArgs({"restore", vault_, "--latest"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& path : {vault_, journal_}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(OpenedFrom(vault_, journal_), (Entries{{"a", {"1", 5}}, {"b", {"2", 6}}}));
}

TEST_F(RestoreTest, RefusesAVaultAServerHolds) {
    WriteFile(vault_, file::Vault({{"a", {"1", 5}}}));
    WriteFile(copy_, file::Vault({{"b", {"2", 5}}}));
    VaultLock server;
    ASSERT_EQ(server.Take(vault_.c_str()), VaultLock_Taken);
    DirContents before = Contents();
    ToolRun r = RunArgs({"restore", vault_, "--latest"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(Contents(), before);
}

// Each damaged copy is refused with the exit status its damage has, and
// nothing in the directory changes.
TEST_F(RestoreTest, RefusesADamagedCopyAndChangesNothing) {
    const std::string whole = file::Vault({{"a", {"1", 5}}, {"b", {"2", 5}}});
    struct Case {
        const char* what;
        std::string copy;
        std::string journalCopy;  // "" for none
        int status;
    };
    const std::vector<Case> cases = {
        {"a vault copy cut short", whole.substr(0, whole.size() - 3), "", 4},
        {"not a vault file", "this is no vault file at all", "", 2},
        {"another format version", file::Magic() + Bytes({0x00, 0x09}) + Le32(0), "", 3},
        {"a journal copy with an unknown record inside", whole,
         rec::Insert("x", "1", 1) + "\x09" + rec::Insert("y", "2", 2), 5},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        WriteFile(vault_, file::Vault({{"mine", {"1", 5}}}));
        WriteFile(journal_, rec::Insert("crash", "1", 5));
        WriteFile(copy_, c.copy);
        if (!c.journalCopy.empty()) {
            WriteFile(journalCopy_, c.journalCopy);
        }
        DirContents before = Contents();
        ToolRun r = RunArgs({"restore", vault_, copy_});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(Contents(), before) << c.what;
    }
}

TEST_F(RestoreTest, RefusesWhatItCannotDo) {
    WriteFile(vault_, file::Vault({{"a", {"1", 5}}}));
    const std::vector<std::vector<std::string>> usage = {
        {"restore", vault_},
        {"restore", vault_, copy_, "--latest"},
        {"restore", vault_, copy_, "--from", dir_},
        {"restore", vault_, vault_},
    };
    for (const auto& args : usage) {
        EXPECT_EQ(RunArgs(args).status, 64) << args.size();
    }
    EXPECT_EQ(RunArgs({"restore", vault_, "--latest"}).status, 1) << "no copy there";
    EXPECT_EQ(RunArgs({"restore", vault_, Path("missing")}).status, 1);
    EXPECT_EQ(Contents().size(), 1u);
}

}  // namespace
