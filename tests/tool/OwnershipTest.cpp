// The tool and a server never write one vault at once: while a process holds
// the vault's lock (here this test, standing in for a server), every command
// that writes refuses, --force or not, and leaves every file as it was; the
// commands that read work and say the vault is open elsewhere.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "VaultLock.h"

namespace {

using namespace tt;

class OwnershipTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteFile(vault_, file::Vault({{"a", {"1", 10}}, {"b", {"2", 20}}}));
        WriteFile(Path("in.json"),
                  "{\"entries\": [{\"key\": \"n\", \"value\": \"v\", \"stamp\": 1}]}");
        WriteFile(Path("scores.vault.20260101T000000Z"), file::Vault({{"c", {"3", 30}}}));
    }

    std::vector<std::vector<std::string>> WritingCommands() const {
        std::vector<std::vector<std::string>> all;
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"set", vault_, "k", "v"},
                 {"remove", vault_, "a"},
                 {"prune", vault_},
                 {"recover", vault_},
                 {"import", vault_, Path("in.json")},
                 {"import", vault_, Path("in.json"), "--merge"},
                 {"import", vault_, "--sqlite", Path("in.db")},
                 {"merge", vault_, vault_, "--into", vault_},
                 {"restore", vault_, "--latest"},
                 {"edit", vault_, "--remove-from", Path("in.json")},
             }) {
            all.push_back(args);
            if (args[0] == "set" || args[0] == "remove" || args[0] == "prune") {
                std::vector<std::string> forced = args;
                forced.push_back("--force");
                all.push_back(forced);
            }
        }
        return all;
    }

    // Runs each writing command on a fresh vault file of `bytes` (`prepare`
    // then sets it up further), with a journal for recover, the one command
    // that needs it, and hands the run to `check`.
    template <class Prepare, class Check>
    void EachWritingCommandOn(const std::string& bytes, Prepare prepare, Check check) {
        ASSERT_EQ(RunArgs({"export", vault_, "--sqlite", Path("in.db")}).status, 0);
        for (const std::vector<std::string>& args : WritingCommands()) {
            SCOPED_TRACE(args[0] + " " + args.back());
            WriteFile(vault_, bytes);
            prepare();
            if (args[0] == "recover") {
                WriteFile(journal_, rec::Insert("j", "1", 1));
            }
            check(RunArgs(args));
        }
    }
};

TEST_F(OwnershipTest, EveryWritingCommandRefusesAHeldVaultEvenForcedAndChangesNoByte) {
    // The server's live journal: what a tool must neither replay nor remove.
    WriteFile(journal_, rec::Insert("live", "x", 5));
    ASSERT_EQ(RunArgs({"export", vault_, "--sqlite", Path("in.db")}).status, 0);
    VaultLock server;
    ASSERT_EQ(server.Take(vault_.c_str()), VaultLock_Taken);
    DirContents before = Contents();
    for (const std::vector<std::string>& args : WritingCommands()) {
        std::string what = args[0] + (args.back() == "--force" ? " --force" : "");
        ToolRun r = RunArgs(args);
        EXPECT_EQ(r.status, 9) << what << ": " << r.err;
        EXPECT_NE(r.err.find("a server has the vault open"), std::string::npos) << what;
        EXPECT_EQ(r.err.find("run recover"), std::string::npos) << what;
        EXPECT_EQ(Contents(), before) << what;
    }
}

TEST_F(OwnershipTest, ALeftOverJournalIsToldApartFromAHeldVault) {
    WriteFile(journal_, rec::Insert("crash", "x", 5));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", vault_, "k", "v"}, {"import", vault_, Path("in.json")}}) {
        ToolRun r = RunArgs(args);
        EXPECT_EQ(r.status, 6) << args[0];
        EXPECT_NE(r.err.find("a crash left it"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("run recover"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("a server has the vault open"), std::string::npos) << r.err;
    }
}

TEST_F(OwnershipTest, ReadingCommandsWorkOnAHeldVaultAndSaySo) {
    WriteFile(journal_, rec::Insert("live", "x", 5));
    struct Case {
        std::vector<std::string> args;
        std::string note;  // the path the note names
    } cases[] = {
        {{"dump", vault_}, vault_},
        {{"check", vault_}, vault_},
        {{"stats", vault_}, vault_},
        {{"journal", journal_}, vault_},
        {{"export", vault_, "--sqlite", Path("out.db")}, vault_},
        {{"diff", Path("other.vault"), vault_}, vault_},
    };
    WriteFile(Path("other.vault"), file::Vault({{"a", {"1", 10}}}));
    for (const Case& c : cases) {
        ToolRun free = RunArgs(c.args);
        EXPECT_EQ(free.err.find("is open in a server"), std::string::npos) << c.args[0];
        VaultLock server;
        ASSERT_EQ(server.Take(vault_.c_str()), VaultLock_Taken);
        ToolRun held = RunArgs(c.args);
        EXPECT_EQ(held.status, free.status) << c.args[0];
        EXPECT_EQ(held.out, free.out) << c.args[0];
        EXPECT_NE(held.err.find("note: " + c.note + " is open in a server"), std::string::npos)
            << c.args[0] << ": " << held.err;
    }
}

TEST_F(OwnershipTest, AWritingCommandOwnsTheVaultOnlyWhileItRuns) {
    ASSERT_EQ(RunArgs({"set", vault_, "k", "v"}).status, 0);
    // Nothing left behind, and the next owner gets the vault.
    EXPECT_FALSE(Exists(vault_ + ".lock"));
    VaultLock server;
    EXPECT_EQ(server.Take(vault_.c_str()), VaultLock_Taken);
}

// The bytes of a file that loads otherwise than it stands: a key recorded
// twice, and bytes after the last counted record.
const std::string kLoadsOtherwise =
    file::Header(2) + file::Record("a", "first", 1) + file::Record("a", "second", 2) + "tail";

TEST_F(OwnershipTest, EveryWritingCommandKeepsACopyOfAFileThatLoadsOtherwiseThanItStands) {
    EachWritingCommandOn(
        kLoadsOtherwise, [] {},
        [&](const ToolRun& r) {
            EXPECT_EQ(r.status, 0) << r.err;
            std::vector<std::string> copies;
            for (const auto& c : Contents()) {
                if (c.first.rfind("scores.vault.bad-", 0) == 0) {
                    copies.push_back(c.second);
                    std::filesystem::remove(Path(c.first));
                }
            }
            EXPECT_EQ(copies, std::vector<std::string>{kLoadsOtherwise});
            EXPECT_NE((r.out + r.err).find("scores.vault.bad-"), std::string::npos) << r.err;
        });
}

// Run as root, as an operator may, a command keeps the server's vault the
// server's: its owner, group and mode stay as they were.
TEST_F(OwnershipTest, EveryWritingCommandKeepsTheFilesOwnerGroupAndMode) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root gives a file to another user";
    }
    const uid_t owner = 4321;
    const gid_t group = 4322;
    const std::string good = ReadFile(vault_);
    EachWritingCommandOn(
        good,
        [&] {
            ASSERT_EQ(chown(vault_.c_str(), owner, group), 0);
            ASSERT_EQ(chmod(vault_.c_str(), 0640), 0);
        },
        [&](const ToolRun& r) {
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st;
            ASSERT_EQ(stat(vault_.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_gid, group);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        });
}

}  // namespace
