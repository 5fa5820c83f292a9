// backup: copies beside the vault, rotation that touches nothing else, and
// a consistent pair from a vault that another process keeps changing.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Backup.h"
#include "BackupCopies.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "Cofrin.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

class BackupTest : public ToolTest {
protected:
    // The entries of the copies made at <when>, as a vault opened from them
    // holds them.
    Entries Restore(const std::string& when) {
        return OpenedFrom(Path("scores.vault." + when), Path("scores.journal." + when));
    }
};

TEST_F(BackupTest, CopiesTheVaultAndItsJournalUnderOneDate) {
    WriteFile(vault_, file::Vault({{"k", {"v", 1}}}));
    WriteFile(journal_, rec::Insert("j", "w", 2));
    chmod(vault_.c_str(), 0600);
    ToolRun r = RunArgs({"backup", vault_});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> vaults = Named("scores.vault."), journals = Named("scores.journal.");
    ASSERT_EQ(vaults.size(), 1u);
    ASSERT_EQ(journals.size(), 1u);
    std::string when = vaults[0].substr(strlen("scores.vault."));
    EXPECT_EQ(journals[0], "scores.journal." + when);
    ASSERT_EQ(when.size(), 16u);
    EXPECT_EQ(when[8], 'T');
    EXPECT_EQ(when[15], 'Z');
    EXPECT_EQ(ReadFile(Path(vaults[0])), ReadFile(vault_));
    EXPECT_EQ(ReadFile(Path(journals[0])), ReadFile(journal_));
    struct stat st;
    ASSERT_EQ(stat(Path(vaults[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(r.out, "backed up " + vault_ + " to " + Path(vaults[0]) + " and its journal to " +
                         Path(journals[0]) + "\n" +
                         "every copy is kept (--keep N keeps the newest N of each vault)\n");
    EXPECT_EQ(Contents().size(), 4u) << "no temporary file left";

    // A second copy in the same second gets a name of its own.
    unlink(journal_.c_str());
    ASSERT_EQ(RunArgs({"backup", vault_}).status, 0);
    EXPECT_EQ(Named("scores.vault.").size(), 2u);
    EXPECT_EQ(Named("scores.journal.").size(), 1u) << "no journal, no journal copy";
}

TEST_F(BackupTest, RotationKeepsTheNewestCopiesOfThisVaultOnly) {
    WriteFile(vault_, file::Vault({{"k", {"v", 1}}}));
    const std::vector<std::string> old = {
        "scores.vault.20200101T000000Z",   "scores.journal.20200101T000000Z",
        "scores.vault.20210101T000000Z",   "scores.vault.20210101T000000Z-2",
        "scores.journal.20190101T000000Z",  // a journal copy whose vault copy went
    };
    const std::vector<std::string> untouched = {
        "other.vault.20200101T000000Z",
        "other.journal.20200101T000000Z",
        "scores.vault.bad-1600000000",
        "scores.journal.bad-1600000000",
        "scores.journal.bad-1600000000-2",
        "scores.vault.tmp",
        "scores.vault.2020",
        "scores.vault.20200101T000000Z.old",
        "scores.vault.20200101T000000Z-1",
        "xscores.vault.20200101T000000Z",
    };
    for (const std::string& name : old) {
        WriteFile(Path(name), name);
    }
    for (const std::string& name : untouched) {
        WriteFile(Path(name), name);
    }
    ToolRun r = RunArgs({"backup", vault_, "--keep", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("removed 3 older copies (keeping 2)"), std::string::npos) << r.out;
    std::vector<std::string> copies;  // what is left beside the untouched files
    for (const auto& entry : Contents()) {
        if (std::find(untouched.begin(), untouched.end(), entry.first) == untouched.end() &&
            Path(entry.first) != vault_) {
            copies.push_back(entry.first);
        }
    }
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], "scores.vault.20210101T000000Z-2");
    std::string made = copies[1];  // today's
    EXPECT_GT(made, "scores.vault.20210102");
    for (const std::string& name : untouched) {
        EXPECT_EQ(ReadFile(Path(name)), name) << name;
    }

    ToolRun list = RunArgs({"backup", vault_, "--list"});
    ASSERT_EQ(list.status, 0) << list.err;
    size_t newest = list.out.find("  " + Path(made) + " (");
    size_t older = list.out.find("2021-01-01T00:00:00Z  " +
                                 Path("scores.vault.20210101T000000Z-2") + " (31 bytes)\n");
    EXPECT_NE(newest, std::string::npos) << list.out;
    EXPECT_NE(older, std::string::npos) << list.out;
    EXPECT_LT(newest, older) << "newest first";
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2);
}

// Rotation keeps the copy it has just made whatever else is there, orders
// the copies of one second by their number, and counts only the copies whose
// files are gone.
TEST_F(BackupTest, RotationKeepsTheNewCopyAndCountsWhatItRemoved) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // copies of scores.vault there already
        long keep;
        std::vector<std::string> left;  // of those, what is left (besides the new copy)
        std::string said;               // on the output
        std::string warned;             // on the errors
    };
    const std::vector<Case> cases = {
        {"copies dated in the future",
         {"20991231T000000Z", "20991231T000000Z-2"},
         2,
         {"20991231T000000Z-2"},
         "removed 1 older copy (keeping 2)",
         "2 copies are dated after the new one"},
        {"numbers in one second",
         {"20200101T000000Z", "20200101T000000Z-2", "20200101T000000Z-10"},
         2,
         {"20200101T000000Z-10"},
         "removed 2 older copies (keeping 2)",
         ""},
        {"a copy that cannot be removed",
         {"20200101T000000Z", "20210101T000000Z"},
         1,
         {"20200101T000000Z"},
         "removed 1 older copy (keeping 1)",
         "1 older copy could not be removed"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir_);
        mkdir(dir_.c_str(), 0700);
        WriteFile(vault_, file::Vault({{"k", {"v", 1}}}));
        for (const std::string& when : c.before) {
            WriteFile(Path("scores.vault." + when), when);
        }
        if (c.what == cases[2].what) {
            // A directory at a copy's name: unlink fails on it, even for root.
            unlink(Path("scores.vault.20200101T000000Z").c_str());
            mkdir(Path("scores.vault.20200101T000000Z").c_str(), 0700);
        }
        ToolRun r = RunArgs({"backup", vault_, "--keep", std::to_string(c.keep)});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << ": " << r.out;
        if (c.warned.empty()) {
            EXPECT_EQ(r.err, "") << c.what;
        } else {
            EXPECT_NE(r.err.find(c.warned), std::string::npos) << c.what << ": " << r.err;
        }
        std::string made = r.out.substr(r.out.find(" to ") + 4);
        made = made.substr(0, made.find('\n'));
        EXPECT_TRUE(Exists(made)) << c.what << ": the new copy is gone";
        std::vector<std::string> left;
        for (const std::string& name : Named("scores.vault.")) {
            if (Path(name) != made) {
                left.push_back(name.substr(strlen("scores.vault.")));
            }
        }
        std::vector<std::string> want = c.left;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want) << c.what;
    }
}

TEST_F(BackupTest, RefusesWhatItCannotDo) {
    EXPECT_EQ(RunArgs({"backup", vault_}).status, 1) << "no vault";
    WriteFile(vault_, file::Vault({}));
    for (const char* keep : {"0", "-1", "two", "", "3x"}) {
        EXPECT_EQ(RunArgs({"backup", vault_, "--keep", keep}).status, 64) << keep;
    }
    EXPECT_EQ(RunArgs({"backup", vault_, "--keep", "2", "--list"}).status, 64);
    EXPECT_EQ(Contents().size(), 1u);
}

// A save between the copy of the vault file and that of the journal pairs
// the old file with the journal begun after the save, which lacks every
// change the save put into the new file: the copy must be taken again.
TEST_F(BackupTest, ASaveBetweenTheTwoCopiesMakesItCopyAgain) {
    {
        Cofrin v(vault_.c_str());
        v.Open();
        v.SetValue("a", "1", 5);
        v.Close();
    }
    Cofrin server(vault_.c_str());
    server.Open();
    server.SetValue("b", "2", 5);
    int calls = 0;
    std::ostringstream out, err;
    int status = BackupVault(vault_, dir_, 7, out, err, [&]() {
        if (calls++ == 0) {
            server.Close();                                 // the file now holds a and b
            WriteFile(journal_, rec::Insert("c", "3", 5));  // what the server did next
        }
    });
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_EQ(calls, 2);
    std::vector<std::string> vaults = Named("scores.vault.2");
    ASSERT_EQ(vaults.size(), 1u);
    EXPECT_EQ(Restore(vaults[0].substr(strlen("scores.vault."))),
              (Entries{{"a", {"1", 5}}, {"b", {"2", 5}}, {"c", {"3", 5}}}));
}

// A vault another process keeps open and changing, saving it every 50
// changes, as a server does at map changes: every change i sets "k<i>" and
// then "count" to i. A pair taken at one instant replays to a state in which
// "count" is c and k1..kc are there; one taken across a save would pair a
// journal with the wrong vault file and bring back an older count with
// newer keys, or lose keys below the count.
class SavingWriters {
public:
    ~SavingWriters() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts a process that keeps changing the vault at `path` (an empty
    // vault file there already). False when it cannot be started.
    bool Start(const std::string& path) {
        pid_t child = fork();
        if (child < 0) {
            return false;
        }
        if (child > 0) {
            pids_.push_back(child);
            return true;
        }
        for (int i = 1;;) {
            Cofrin v(path.c_str());
            v.Open();
            // Bulk, so that copying the vault file takes a while.
            for (int n = 0; i == 1 && n < 16; n++) {
                v.SetValue(("pad" + std::to_string(n)).c_str(), std::string(60000, 'p').c_str(), 0);
            }
            for (int n = 0; n < 50; n++, i++) {
                std::string value = std::to_string(i);
                v.SetValue(("k" + value).c_str(), value.c_str(), 0);
                v.SetValue("count", value.c_str(), 0);
            }
            v.Close();
        }
    }

    // The count of a state one instant of a writer left, or -1 (after a
    // failure) when `e` is no such state.
    static int Count(const Entries& e, const std::string& where) {
        auto count = e.find("count");
        int c = count == e.end() ? 0 : atoi(count->second.first.c_str());
        // k1..k<count>, and possibly k<count+1>, set just before its count.
        for (int i = 1; i <= c; i++) {
            auto k = e.find("k" + std::to_string(i));
            if (k == e.end() || k->second.first != std::to_string(i)) {
                ADD_FAILURE() << where << ": count " << c << " without k" << i;
                return -1;
            }
        }
        if (e.count("k" + std::to_string(c + 2)) != 0) {
            ADD_FAILURE() << where << ": count " << c << " with k" << c + 2;
            return -1;
        }
        return c;
    }

private:
    std::vector<pid_t> pids_;
};

TEST_F(BackupTest, AVaultAnotherProcessHoldsIsCopiedConsistently) {
    SavingWriters writers;
    WriteFile(vault_, file::Vault({}));
    ASSERT_TRUE(writers.Start(vault_));
    int checked = 0;
    for (int round = 0; round < 20; round++) {
        usleep(3000);
        ToolRun r = RunArgs({"backup", vault_, "--keep", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> vaults = Named("scores.vault.2");  // not the vault's .tmp
        ASSERT_EQ(vaults.size(), 1u);
        std::string when = vaults[0].substr(strlen("scores.vault."));
        int count = SavingWriters::Count(Restore(when), "round " + std::to_string(round));
        ASSERT_GE(count, 0);
        checked += count > 0;
    }
    EXPECT_GT(checked, 0);
}

// A server's data directory of 50 vaults in subdirectories, three of which
// other processes keep saving, copied to another directory with its layout:
// every copy holds its vault at one instant, the copies can be listed from
// either place, and restore finds them there.
TEST_F(BackupTest, ADataDirectoryIsCopiedWithItsLayoutWhileVaultsAreSaved) {
    const std::string data = Path("data"), dest = Path("elsewhere/backups");
    std::vector<std::string> vaults;  // relative to data
    for (int i = 0; i < 50; i++) {
        std::string sub = i < 10   ? ""
                          : i < 30 ? "clans/"
                                   : "maps/de_" + std::to_string(i % 4) + "/";
        vaults.push_back(sub + "v" + std::to_string(i) + ".vault");
    }
    std::map<std::string, Entries> idle;
    SavingWriters writers;
    for (size_t i = 0; i < vaults.size(); i++) {
        std::string path = data + "/" + vaults[i];
        std::filesystem::create_directories(DirectoryOf(path));
        if (i % 17 == 5) {
            WriteFile(path, file::Vault({}));
            ASSERT_TRUE(writers.Start(path));
        } else {
            std::string n = std::to_string(i);
            WriteFile(path, file::Vault({{"name", {vaults[i], 0}}, {"n", {n, 7}}}));
            if (i % 5 == 0) {
                WriteFile(JournalPathFor(path.c_str()).chars(), rec::Insert("j", n, 9));
            }
            idle[vaults[i]] = OpenedFrom(path, JournalPathFor(path.c_str()).chars());
        }
    }
    WriteFile(data + "/notes.txt", "not a vault");
    usleep(20000);

    for (int round = 0; round < 3; round++) {
        ToolRun r = RunArgs({"backup", data, "--to", dest, "--keep", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("backed up 50 of 50 vaults under " + data), std::string::npos)
            << r.out;
    }
    EXPECT_FALSE(Exists(dest + "/notes.txt"));
    size_t busyChecked = 0;
    for (const std::string& rel : vaults) {
        std::string dir = DirectoryOf(dest + "/" + rel);
        CopyNames names(rel, dir);
        std::vector<BackupCopy> copies;
        std::string error;
        ASSERT_TRUE(ListCopies(names, &copies, &error)) << error;
        ASSERT_EQ(copies.size(), 2u) << rel << ": --keep 2";
        for (const BackupCopy& c : copies) {
            Entries e = OpenedFrom(names.VaultCopy(c.when), names.JournalCopy(c.when));
            if (idle.count(rel)) {
                EXPECT_EQ(e, idle[rel]) << rel << " " << c.when;
            } else {
                busyChecked += SavingWriters::Count(e, rel + " " + c.when) > 0;
            }
        }
    }
    EXPECT_GT(busyChecked, 0u);

    ToolRun there = RunArgs({"backup", data, "--list", "--to", dest});
    ASSERT_EQ(there.status, 0) << there.err;
    for (const std::string& rel : vaults) {
        EXPECT_NE(there.out.find(rel + ":\n"), std::string::npos) << rel;
    }
    EXPECT_EQ(std::count(there.out.begin(), there.out.end(), '\n'), 150) << there.out;
    ToolRun beside = RunArgs({"backup", data, "--list"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.out, "") << "no copy beside the vaults";
    ToolRun one = RunArgs({"backup", data + "/clans/v12.vault", "--list", "--to", dest});
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 2) << one.out;
    EXPECT_NE(one.out.find(dest + "/clans/v12.vault.2"), std::string::npos) << one.out;

    // A vault lost from the data directory comes back from the copies.
    std::string lost = data + "/maps/de_1/v41.vault";
    unlink(lost.c_str());
    unlink(JournalPathFor(lost.c_str()).chars());
    ToolRun r = RunArgs({"restore", lost, "--latest", "--from", dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dest + "/maps/de_1/v41.vault.2"), std::string::npos) << r.out;
    EXPECT_EQ(OpenedFrom(lost, JournalPathFor(lost.c_str()).chars()), idle["maps/de_1/v41.vault"]);
}

}  // namespace
