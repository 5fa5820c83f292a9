// merge and diff: the rule for a key both vaults hold, conflicts, refusals,
// and both forms of diff on files the vault class itself wrote.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cofrin.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Runs merge and diff on pairs of small vaults and checks the exit status, the report and the
// entries or files left behind. MergeTest names three paths, A and B for the inputs and C for the
// result, but creates none of them; each test writes what it needs. DiffTest derives from it for
// the paths and fills them through Cofrin instead of from hand-built bytes.
class MergeTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        a_ = Path("a.vault");
        b_ = Path("b.vault");
        c_ = Path("c.vault");
    }
    std::string a_, b_, c_;
};

// One key per case: what A holds, what B holds (stamp -1 in the table for
// "absent"), and which entry C must hold.
struct MergeCase {
    const char* key;
    const char* valueA;
    int32_t stampA;
    const char* valueB;
    int32_t stampB;
    const char* wins;  // "A", "B", or "=" when they agree
};

// Fills the stamp column of a side that has no entry. The null value pointer is what marks absence
// in the loop below, so this number is neither written to a vault nor expected in one.
const int32_t kAbsent = -99;

// Two entries that differ are a conflict even if only the stamp does. Stamp 0 beats 2000000000;
// otherwise the greater signed stamp wins, so 1 beats -5, and a tie, permanent or not, goes to A.
// The table gives 8 conflicts, 4 for each side; a new row changes the numbers in the expected
// summary.
TEST_F(MergeTest, TheNewerEntryWinsAndAPermanentOneWinsOverAnyStamp) {
    const MergeCase cases[] = {
        {"newer in B", "a", 100, "b", 200, "B"},
        {"newer in A", "a", 300, "b", 200, "A"},
        {"permanent in B", "a", 2000000000, "b", 0, "B"},
        {"permanent in A", "a", 0, "b", 2000000000, "A"},
        {"both permanent", "a", 0, "b", 0, "A"},
        {"equal stamps", "a", 500, "b", 500, "A"},
        {"only stamp differs", "same", 1, "same", 2, "B"},
        {"negative is older", "a", -5, "b", 1, "B"},
        {"agree", "v", 7, "v", 7, "="},
        {"only in A", "a", 9, nullptr, kAbsent, "A"},
        {"only in B", nullptr, kAbsent, "b", 9, "B"},
    };
    std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> ra, rb;
    Entries want;
    int conflicts = 0;
    for (const MergeCase& c : cases) {
        if (c.valueA) {
            ra.push_back({c.key, {c.valueA, c.stampA}});
        }
        if (c.valueB) {
            rb.push_back({c.key, {c.valueB, c.stampB}});
        }
        bool fromA = std::string(c.wins) != "B";
        // Only the chosen side is built, as making a std::string from the null value of an absent
        // entry would be undefined. Agreeing entries take A's, which equals B's.
        want[c.key] = fromA ? std::make_pair(std::string(c.valueA), c.stampA)
                            : std::make_pair(std::string(c.valueB), c.stampB);
        conflicts += c.valueA && c.valueB && std::string(c.wins) != "=";
    }
    WriteFile(a_, file::Vault(ra));
    WriteFile(b_, file::Vault(rb));
    ToolRun r = RunArgs({"merge", a_, b_, "--into", c_, "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VaultEntries(c_), want);
    EXPECT_NE(r.out.find("11 entries, " + std::to_string(conflicts) +
                         " conflicts (4 kept from A, 4 from B)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("conflict \"permanent in B\": A \"a\" stamp 2000000000, B \"b\" stamp 0: B "
                   "kept\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("conflict \"agree\""), std::string::npos);
    EXPECT_FALSE(Exists(c_ + ".tmp"));

    // C exists by now, so this run also shows that merge replaces an earlier result.
    ToolRun quiet = RunArgs({"merge", a_, b_, "--into", c_});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.find("conflict \""), std::string::npos);
}

TEST_F(MergeTest, IntoOneOfItsInputsReplacesItWithTheMerge) {
    WriteFile(a_, file::Vault({{"k", {"old", 1}}, {"a", {"x", 1}}}));
    WriteFile(b_, file::Vault({{"k", {"new", 2}}}));
    // Entry a is held by A alone, so it survives only if A is read before it is replaced.
    ASSERT_EQ(RunArgs({"merge", a_, b_, "--into", a_}).status, 0);
    EXPECT_EQ(VaultEntries(a_), (Entries{{"k", {"new", 2}}, {"a", {"x", 1}}}));
}

TEST_F(MergeTest, RefusalsWriteNothing) {
    WriteFile(a_, file::Vault({{"k", {"v", 1}}}));
    WriteFile(b_, file::Header(3));  // cut short
    DirContents before = Contents();
    EXPECT_EQ(RunArgs({"merge", a_, b_, "--into", c_}).status, 4);
    EXPECT_EQ(RunArgs({"merge", a_, Path("missing.vault"), "--into", c_}).status, 1);
    EXPECT_EQ(RunArgs({"merge", a_, a_}).status, 64) << "no --into";
    EXPECT_EQ(Contents(), before);

    // B is made whole so that the journal beside C is the one reason left to refuse. An empty
    // journal is enough, though c.vault itself does not exist. The snapshot is taken again because
    // these writes change the directory.
    WriteFile(b_, file::Vault({}));
    WriteFile(Path("c.journal"), "");
    before = Contents();
    ToolRun r = RunArgs({"merge", a_, b_, "--into", c_});
    EXPECT_EQ(r.status, 6) << "C is open in a server";
    EXPECT_EQ(Contents(), before);
}

class DiffTest : public MergeTest {
protected:
    // Files written by the vault class, as a server writes them.
    void Save(const std::string& path,
              const std::vector<std::pair<std::string, std::pair<std::string, int32_t>>>& entries) {
        // The vault is closed before Save returns, so that the tool finds a finished file. A
        // failed ASSERT here leaves only Save, not the calling test.
        Cofrin v(path.c_str());
        ASSERT_TRUE(v.isValid());
        v.Open();
        for (const auto& e : entries) {
            v.SetValue(e.first.c_str(), e.second.first.c_str(), e.second.second);
        }
        v.Close();
    }
};

// A value or a stamp alone is enough for a change: val keeps stamp 7 and st\xff keeps its value s.
TEST_F(DiffTest, TextNamesEachKeyThatDiffers) {
    Save(a_, {{"same", {"1", 5}}, {"gone", {"g", 0}}, {"val", {"old", 7}}, {"st\xff", {"s", 1}}});
    Save(b_, {{"same", {"1", 5}}, {"new", {"n\n", 3}}, {"val", {"new", 7}}, {"st\xff", {"s", 2}}});
    ToolRun r = RunArgs({"diff", a_, b_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "only in A  \"gone\"  \"g\" stamp 0\n"
              "only in B  \"new\"  \"n\\n\" stamp 3\n"
              "changed    \"st\\xff\"  \"s\" stamp 1  ->  \"s\" stamp 2\n"
              "changed    \"val\"  \"old\" stamp 7  ->  \"new\" stamp 7\n"
              "# 1 only in A, 1 only in B, 2 changed, 1 the same\n");
    EXPECT_EQ(RunArgs({"diff", a_, a_}).out, "# 0 only in A, 0 only in B, 0 changed, 4 the same\n");
}

// Hex replaces a string only where its bytes need it: g\xfe becomes 67fe while its key stays text,
// and new\xff becomes 6e6577ff while its value n stays text.
TEST_F(DiffTest, JsonHoldsTheSameWithBytesAsDumpWritesThem) {
    Save(a_, {{"same", {"1", 5}}, {"gone", {"g\xfe", 0}}, {"val", {"old", 7}}});
    Save(b_, {{"same", {"1", 5}}, {"new\xff", {"n", 3}}, {"val", {"new", 8}}});
    ToolRun r = RunArgs({"diff", a_, b_, "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "{\n"
        "  \"only_in_a\": [\n"
        "    {\"key\": \"gone\", \"value\": {\"hex\": \"67fe\"}, \"stamp\": 0}\n"
        "  ],\n"
        "  \"only_in_b\": [\n"
        "    {\"key\": {\"hex\": \"6e6577ff\"}, \"value\": \"n\", \"stamp\": 3}\n"
        "  ],\n"
        "  \"changed\": [\n"
        "    {\"key\": \"val\", \"a\": {\"value\": \"old\", \"stamp\": 7}, \"b\": {\"value\": "
        "\"new\", \"stamp\": 8}}\n"
        "  ],\n"
        "  \"same\": 1\n"
        "}\n");
    EXPECT_EQ(
        RunArgs({"diff", a_, a_, "--format", "json"}).out,
        "{\n  \"only_in_a\": [],\n  \"only_in_b\": [],\n  \"changed\": [],\n  \"same\": 3\n}\n");
    EXPECT_EQ(RunArgs({"diff", a_, Path("none.vault")}).status, 1);
    EXPECT_EQ(RunArgs({"diff", a_, b_, "--format", "csv"}).status, 64);
}

}  // namespace
