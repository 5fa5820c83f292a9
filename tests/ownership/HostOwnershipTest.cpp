// Two and more zarvo-host processes sharing one data directory. A holder
// host keeps a vault open while it waits at a gate: a vault this test holds
// through the vault's own lock, so that the holder's cofrin_open of it
// returns -1 until the test lets go.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "Journal.h"
#include "MapEntries.h"
#include "TempDirTest.h"
#include "VaultFile.h"
#include "VaultLock.h"
#include "VaultMap.h"

namespace {

using fb::ReadFile;
using fb::WriteFile;

struct Host {
    pid_t pid = -1;
    std::string out;  // path of its stdout
    std::string err;
};

class HostOwnershipTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories(Path("data/vault"));
    }

    std::string VaultFile(const std::string& name) const { return Path("data/vault/" + name); }

    // Starts zarvo-host on a script of `body` (the inside of main) in the
    // test's directory; returns at once.
    Host Start(const std::string& name, const std::string& body) {
        std::string script = Path(name + ".sma");
        WriteFile(script, "#include <zarvo_host>\n#include <cofrin>\n\nmain()\n{\n" + body + "}\n");
        Host h;
        h.out = Path(name + ".out");
        h.err = Path(name + ".err");
        // Gone before the child starts, so that no earlier run's output is
        // taken for this one's.
        unlink(h.out.c_str());
        unlink(h.err.c_str());
        h.pid = fork();
        if (h.pid == 0) {
            int out = open(h.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(h.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            execl(COFRIN_HOST_BINARY, COFRIN_HOST_BINARY, "--datadir", Path("data").c_str(),
                  script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return h;
    }

    // The exit status, 128 + the signal for a killed host.
    int Wait(Host& h) {
        int status = 0;
        waitpid(h.pid, &status, 0);
        h.pid = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    std::string Run(const std::string& name, const std::string& body) {
        Host h = Start(name, body);
        EXPECT_EQ(Wait(h), 0) << name << ": " << ReadFile(h.err);
        return ReadFile(h.out);
    }

    bool WaitForOutput(const Host& h, const std::string& text) {
        for (int i = 0; i < 3000; i++) {
            if (ReadFile(h.out).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The keys a vault file and its journal hold between them: what the next
    // open of the vault must show.
    std::set<std::string> SavedOrJournaled(const std::string& name) {
        VaultMap map;
        ReadVaultFile(VaultFile(name + ".vault").c_str(), &map);
        Journal(VaultFile(name + ".journal").c_str()).Replay(&map);
        return Keys(map);
    }

    std::set<std::string> SavedKeys(const std::string& name) {
        VaultMap map;
        EXPECT_EQ(ReadVaultFile(VaultFile(name + ".vault").c_str(), &map), Vault_Ok);
        return Keys(map);
    }

    static std::set<std::string> Keys(const VaultMap& map) {
        std::set<std::string> keys;
        for (const fb::SlotEntry& s : fb::LiveSlots(map)) {
            keys.insert(s.key);
        }
        return keys;
    }

    std::vector<std::string> LockFiles() const {
        std::vector<std::string> locks;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Path("data"))) {
            if (e.path().extension() == ".lock") {
                locks.push_back(e.path().string());
            }
        }
        return locks;
    }
};

// The holder: saves a part of its changes, journals far more than one stdio
// buffer holds, sleeps while its frames flush the rest, waits at the gate and
// then ends as `ending` says.
std::string HolderBody(const std::string& ending) {
    return "    new v = cofrin_open(\"shared\");\n"
           "    if (v == -1) { print(\"shared refused\\n\"); return; }\n"
           "    cofrin_set(v, \"saved\", \"1\");\n"
           "    cofrin_close(v);\n"
           "    v = cofrin_open(\"shared\");\n"
           "    new mine = cofrin_open(\"mine_a\");\n"
           "    cofrin_set(mine, \"a\", \"1\");\n"
           "    new key[12];\n"
           "    for (new i = 0; i < 3000; i++) {\n"
           "        snprintf(key, sizeof(key), \"j%d\", 10000 + i);\n"
           "        cofrin_set(v, key, \"journaled\");\n"
           "    }\n"
           "    host_sleep(200);\n"
           "    print(\"held\\n\");\n"
           "    new gate;\n"
           "    while ((gate = cofrin_open(\"gate\")) == -1) { host_sleep(2); }\n"
           "    cofrin_close(gate);\n" +
           ending;
}

const char kOtherHost[] =
    "    print(cofrin_open(\"shared\") == -1 ? \"shared refused\\n\" : \"shared opened\\n\");\n"
    "    new o = cofrin_open(\"mine_b\");\n"
    "    cofrin_set(o, \"b\", \"2\");\n"
    "    cofrin_close(o);\n"
    "    o = cofrin_open(\"mine_b\");\n"
    "    print(cofrin_get_int(o, \"b\") == 2 ? \"mine_b kept\\n\" : \"mine_b lost\\n\");\n";

TEST_F(HostOwnershipTest, ASecondHostIsRefusedAHeldVaultAndTheNextOneSeesEverything) {
    struct Case {
        const char* ending;
        std::string script;
        int status;
    } cases[] = {
        {"cofrin_close", "    cofrin_close(v);\n", 0},
        {"a normal end without close", "", 0},
        {"SIGKILL", "    host_crash();\n", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        std::filesystem::remove_all(Path("data"));
        std::filesystem::create_directories(Path("data/vault"));
        VaultLock gate;
        ASSERT_EQ(gate.Take(VaultFile("gate.vault").c_str()), VaultLock_Taken);

        Host holder = Start("holder", HolderBody(c.script));
        ASSERT_TRUE(WaitForOutput(holder, "held\n")) << ReadFile(holder.err);
        std::string vaultBefore = ReadFile(VaultFile("shared.vault"));
        std::string journalBefore = ReadFile(VaultFile("shared.journal"));
        std::set<std::string> expected = SavedOrJournaled("shared");
        // The saved key, and most of the journaled ones: they left the buffer.
        EXPECT_EQ(expected.count("saved"), 1u);
        EXPECT_GT(expected.size(), 2000u);

        EXPECT_EQ(Run("other", kOtherHost), "shared refused\nmine_b kept\n");
        EXPECT_EQ(ReadFile(VaultFile("shared.vault")), vaultBefore);
        EXPECT_EQ(ReadFile(VaultFile("shared.journal")), journalBefore);

        gate.Release();
        EXPECT_EQ(Wait(holder), c.status) << ReadFile(holder.err);
        EXPECT_EQ(ReadFile(holder.out), "held\n");

        // A killed holder leaves its lock files, which hinder nobody.
        EXPECT_EQ(Run("next",
                      "    new v = cofrin_open(\"shared\");\n"
                      "    new mine = cofrin_open(\"mine_a\");\n"
                      "    print(v == -1 || mine == -1 ? \"refused\\n\" : \"opened\\n\");\n"
                      "    cofrin_close(v);\n"
                      "    cofrin_close(mine);\n"),
                  "opened\n");
        std::set<std::string> now = SavedKeys("shared");
        for (const std::string& key : expected) {
            EXPECT_EQ(now.count(key), 1u) << key;
        }
        if (c.status == 0) {
            EXPECT_EQ(now.size(), 3001u);
        }
        // The holder's one change of mine_a, the first after its open, went
        // to the file at once (the default sync mode): even a kill keeps it.
        EXPECT_EQ(SavedKeys("mine_a").count("a"), 1u);
        // The holder's close of the gate returns before its save ends; a kill
        // right after it may leave that save's lock file too.
        if (c.status == 0) {
            EXPECT_EQ(LockFiles(), std::vector<std::string>{});
        }
    }
}

// The vault's entries, kept after its close, must not outlive another owner:
// that owner may change the file in ways its status does not show (here in
// place, the size and the time set back), so an open refused while it held
// the vault drops them, and the next open loads the file.
TEST_F(HostOwnershipTest, AnOpenRefusedWhileAnotherOwnerHeldTheVaultLoadsItAfterwards) {
    VaultLock first, second;
    ASSERT_EQ(first.Take(VaultFile("gate1.vault").c_str()), VaultLock_Taken);
    ASSERT_EQ(second.Take(VaultFile("gate2.vault").c_str()), VaultLock_Taken);
    Host h = Start("warm",
                   "    new v = cofrin_open(\"w\");\n"
                   "    cofrin_set(v, \"a\", \"1\");\n"
                   "    cofrin_close(v);\n"
                   "    print(\"closed\\n\");\n"
                   "    new gate;\n"
                   "    while ((gate = cofrin_open(\"gate1\")) == -1) { host_sleep(2); }\n"
                   "    cofrin_close(gate);\n"
                   "    print(cofrin_open(\"w\") == -1 ? \"refused\\n\" : \"opened\\n\");\n"
                   "    while ((gate = cofrin_open(\"gate2\")) == -1) { host_sleep(2); }\n"
                   "    cofrin_close(gate);\n"
                   "    v = cofrin_open(\"w\");\n"
                   "    print(cofrin_get_int(v, \"a\") == 2 ? \"loaded\\n\" : \"stale\\n\");\n");
    ASSERT_TRUE(WaitForOutput(h, "closed\n")) << ReadFile(h.err);
    std::string path = VaultFile("w.vault");
    VaultLock other;
    // The close's save holds the lock until it has ended.
    for (int i = 0; i < 3000 && other.Take(path.c_str()) != VaultLock_Taken; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(other.IsTaken());
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.back(), '1');
    bytes.back() = '2';
    WriteFile(path, bytes);
    struct timespec back[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), back, 0), 0);
    first.Release();
    ASSERT_TRUE(WaitForOutput(h, "refused\n")) << ReadFile(h.err);
    other.Release();
    second.Release();
    EXPECT_EQ(Wait(h), 0) << ReadFile(h.err);
    EXPECT_EQ(ReadFile(h.out), "closed\nrefused\nloaded\n");
}

TEST_F(HostOwnershipTest, TwentyHostsTakingTurnsKeepEveryChange) {
    const int kHosts = 20;
    std::vector<Host> hosts;
    for (int n = 0; n < kHosts; n++) {
        hosts.push_back(Start("turn" + std::to_string(n),
                              "    new v;\n"
                              "    while ((v = cofrin_open(\"turns\")) == -1) { host_sleep(1); }\n"
                              "    new count[12];\n"
                              "    snprintf(count, sizeof(count), \"%d\", "
                              "cofrin_get_int(v, \"count\") + 1);\n"
                              "    cofrin_set(v, \"count\", count);\n"
                              "    cofrin_set(v, \"host" +
                                  std::to_string(n) +
                                  "\", count);\n"
                                  "    cofrin_close(v);\n"));
    }
    for (Host& h : hosts) {
        EXPECT_EQ(Wait(h), 0) << ReadFile(h.err);
    }
    VaultMap map;
    ASSERT_EQ(ReadVaultFile(VaultFile("turns.vault").c_str(), &map), Vault_Ok);
    // Each host read the count its predecessor saved: no change was lost.
    EXPECT_STREQ(map.find(CharsAndLength("count"))->value().chars(), "20");
    std::set<std::string> turns;
    for (int n = 0; n < kHosts; n++) {
        VaultMap::Result r = map.find(CharsAndLength(("host" + std::to_string(n)).c_str()));
        ASSERT_TRUE(r.found()) << n;
        turns.insert(r->value().chars());
    }
    EXPECT_EQ(turns.size(), static_cast<size_t>(kHosts));
    EXPECT_EQ(LockFiles(), std::vector<std::string>{});
}

// Lines of `text` that hold every one of `parts`.
size_t LinesWith(const std::string& text, std::vector<std::string> parts) {
    size_t n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        bool all = true;
        for (const std::string& p : parts) {
            all = all && line.find(p) != std::string::npos;
        }
        n += all;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

// Each -1 from cofrin_open is told in the server's log, once per name and
// reason however often a script tries: a vault another host holds (naming
// that host's process), a name that may not be used, a directory that cannot
// be made.
TEST_F(HostOwnershipTest, EveryRefusedOpenIsLoggedOncePerNameAndReason) {
    VaultLock gate;
    ASSERT_EQ(gate.Take(VaultFile("gate.vault").c_str()), VaultLock_Taken);
    Host holder = Start("holder",
                        "    new v = cofrin_open(\"shared\");\n"
                        "    print(v == -1 ? \"refused\\n\" : \"held\\n\");\n"
                        "    new gate;\n"
                        "    while ((gate = cofrin_open(\"gate\")) == -1) { host_sleep(2); }\n"
                        "    cofrin_close(gate);\n");
    ASSERT_TRUE(WaitForOutput(holder, "held\n")) << ReadFile(holder.err);
    WriteFile(VaultFile("blocker"), "a file where a directory would go");
    const std::string tries =
        "    new line[64];\n"
        "    for (new i = 0; i < 3; i++) {\n"
        "        snprintf(line, sizeof(line), \"%d %d %d\\n\", cofrin_open(\"shared\"),\n"
        "                 cofrin_open(\"../up\"), cofrin_open(\"blocker/inner\"));\n"
        "        print(line);\n"
        "    }\n";
    Host other = Start("other", tries);
    ASSERT_EQ(Wait(other), 0);
    EXPECT_EQ(ReadFile(other.out), "-1 -1 -1\n-1 -1 -1\n-1 -1 -1\n");
    std::string log = ReadFile(other.err);
    EXPECT_EQ(LinesWith(log, {"[Cofrin] "}), 3u) << log;
    EXPECT_EQ(
        LinesWith(log, {"cofrin_open(\"shared\") returns -1", "shared.vault",
                        "held by another process (process " + std::to_string(holder.pid) + ")"}),
        1u)
        << log;
    EXPECT_EQ(LinesWith(log, {"cofrin_open(\"../up\") returns -1", "\"..\""}), 1u) << log;
    EXPECT_EQ(LinesWith(log, {"cofrin_open(\"blocker/inner\") returns -1", "vault/blocker",
                              "cannot be made (Not a directory)"}),
              1u)
        << log;

    gate.Release();
    EXPECT_EQ(Wait(holder), 0) << ReadFile(holder.err);
    // The holder tried the gate some hundred times: one line, naming this
    // test's process.
    std::string holderLog = ReadFile(holder.err);
    EXPECT_EQ(LinesWith(holderLog, {"[Cofrin] "}), 1u) << holderLog;
    EXPECT_EQ(LinesWith(holderLog, {"gate.vault", "(process " + std::to_string(getpid()) + ")"}),
              1u)
        << holderLog;
}

}  // namespace
