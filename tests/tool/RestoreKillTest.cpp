// restore killed at every I/O call it makes on the vault's directory, as the
// crash harness kills the host: the fault shim sends SIGKILL just before or
// just after the k-th call of one operation. Whatever the point, the vault's
// next open holds the old vault or exactly the copy, never a mix.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostRun.h"
#include "ShimReport.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

#ifdef COFRIN_FAULT_SHIM

class RestoreKillTest : public ToolTest {
protected:
    struct Sides {
        bool oldJournal;   // a crash left a journal beside the vault
        bool copyJournal;  // the copy was taken with a journal
    };

    void Lay(const Sides& s) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        WriteFile(vault_, file::Vault({{"a", {"old", 1}}, {"b", {"old", 0}}, {"gone", {"x", 3}}}));
        if (s.oldJournal) {
            WriteFile(journal_, rec::Insert("a", "crash", 4) + rec::Insert("c", "crash", 4));
        }
        WriteFile(Path("scores.vault.20260101T000000Z"),
                  file::Vault({{"a", {"copy", 2}}, {"d", {"copy", 0}}}));
        if (s.copyJournal) {
            WriteFile(Path("scores.journal.20260101T000000Z"),
                      rec::Insert("e", "copy", 5) + rec::Remove("d"));
        }
    }

    crash::HostResult Run(const std::vector<std::string>& env) {
        crash::HostCall call;
        call.host = COFRIN_VAULT_BINARY;
        call.args = {"restore", vault_, "--latest"};
        call.env = {std::string("LD_PRELOAD=") + COFRIN_FAULT_SHIM, "COFRIN_FAULT_MATCH=" + dir_};
        call.env.insert(call.env.end(), env.begin(), env.end());
        call.timeout = 30;
        return crash::RunHost(call);
    }
};

TEST_F(RestoreKillTest, AKillAnywhereLeavesTheOldVaultOrTheCopy) {
    const std::vector<std::string> ops = {"fopen",  "fwrite", "fclose",    "fflush", "fsync",
                                          "rename", "unlink", "ftruncate", "link"};
    const std::vector<Sides> sides = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Sides& s : sides) {
        std::string what = std::string(s.oldJournal ? "a crash journal" : "no journal") + ", " +
                           (s.copyJournal ? "a copy with its journal" : "a copy alone");
        Lay(s);
        const Entries before = OpenedFrom(vault_, journal_);
        const Entries copy = OpenedFrom(Path("scores.vault.20260101T000000Z"),
                                        Path("scores.journal.20260101T000000Z"));
        ASSERT_NE(before, copy);

        const std::string report = dir_ + ".report";
        unlink(report.c_str());
        crash::HostResult clean = Run({"COFRIN_FAULT_REPORT=" + report});
        ASSERT_EQ(clean.exitCode, 0) << what << ": " << clean.err;
        ASSERT_EQ(OpenedFrom(vault_, journal_), copy) << what;
        crash::ShimReport counts = crash::ReadShimReport(report);
        unlink(report.c_str());

        long kills = 0, old = 0, restored = 0;
        for (const std::string& op : ops) {
            for (long k = 1; k <= counts.counts[op]; k++) {
                for (const char* action : {"kill", "killafter"}) {
                    Lay(s);
                    crash::HostResult r =
                        Run({"COFRIN_FAULT_OP=" + op, "COFRIN_FAULT_AT=" + std::to_string(k),
                             std::string("COFRIN_FAULT_ACTION=") + action});
                    std::string at = what + ", " + action + " at " + op + " " + std::to_string(k);
                    ASSERT_TRUE(r.killedBySignal) << at << ": " << r.err;
                    Entries after = OpenedFrom(vault_, journal_);
                    ASSERT_TRUE(after == before || after == copy) << at;
                    kills++;
                    old += after == before;
                    restored += after == copy;
                }
            }
        }
        // Both sides of the point of no return were hit.
        EXPECT_GT(old, 0) << what;
        EXPECT_GT(restored, 0) << what;
        EXPECT_GT(kills, 10) << what;
    }
}

#endif

}  // namespace
