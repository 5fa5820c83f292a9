// The age options (--older-than, --newer-than, --before, --after,
// --permanent) select the same entries in every command that takes them,
// with prune's rule: one table of cases at the boundaries (exactly 30 days
// old, a stamp in the future, permanent entries), run through each command.

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DumpJsonReader.h"
#include "TimeArgs.h"
#include "ToolTestSupport.h"

namespace {

using namespace tt;

typedef std::set<std::string> Keys;

const int32_t kNow = 1800000000;         // the tool's clock, fixed
const int32_t kThirtyDays = 30 * 86400;  //
const int32_t kNovember = 1793491200;    // 2026-11-01T00:00:00Z

// Stamps on every boundary the cases use; each value is a number, so that
// top ranks every entry.
const std::vector<std::pair<std::string, std::pair<std::string, int32_t>>> kRecords = {
    {"permanent", {"1", 0}},
    {"exactly 30 days", {"2", kNow - kThirtyDays}},
    {"just over 30 days", {"3", kNow - kThirtyDays - 1}},
    {"just under 30 days", {"4", kNow - kThirtyDays + 1}},
    {"future", {"5", kNow + 86400}},
    {"at november", {"6", kNovember}},
    {"before november", {"7", kNovember - 1}},
    {"after november", {"8", kNovember + 1}},
};

struct AgeCase {
    std::vector<std::string> options;
    Keys selected;  // empty with usage: the options are refused (exit 64)
    bool usage = false;
};

const AgeCase kCases[] = {
    {{},
     {"permanent", "exactly 30 days", "just over 30 days", "just under 30 days", "future",
      "at november", "before november", "after november"}},
    {{"--older-than", "30d"},
     {"just over 30 days", "at november", "before november", "after november"}},
    {{"--newer-than", "30d"}, {"just under 30 days", "future"}},
    {{"--newer-than", "30d", "--older-than", "1s"}, {"just under 30 days"}},
    {{"--older-than", "0"},
     {"exactly 30 days", "just over 30 days", "just under 30 days", "at november",
      "before november", "after november"}},
    {{"--before", "2026-11-01"}, {"before november"}},
    {{"--after", "2026-11-01"},
     {"after november", "just over 30 days", "exactly 30 days", "just under 30 days", "future"}},
    {{"--after", "2026-11-01", "--before", "2026-11-01T00:00:02"}, {"after november"}},
    {{"--after", "2026-11-01T00:00:00Z", "--older-than", "30d"},
     {"after november", "just over 30 days"}},
    {{"--permanent"}, {"permanent"}},
    {{"--permanent", "--older-than", "30d"}, {}, true},
    {{"--older-than", "30d", "--before", "2026-11-01"}, {}, true},
    {{"--newer-than", "1d", "--after", "2026-11-01"}, {}, true},
    {{"--newer-than", "30days"}, {}, true},
    {{"--after", "2026-02-30"}, {}, true},
    {{"--before", "1970-01-01"}, {}, true},  // 0 would open the bound
    {{"--before", "2040-01-01"}, {}, true},  // past the 32-bit stamps
};

// The keys of a document in dump's JSON form.
Keys JsonKeys(const std::string& text) {
    Keys keys;
    std::string error;
    EXPECT_TRUE(ReadDumpJson(
        text, [&](DumpEntry& e) { keys.insert(e.key); }, &error))
        << error;
    return keys;
}

// The "key" column of `table` in the database `db` (a file or ":memory:"
// after `script` ran in it).
Keys SqliteKeys(const std::string& db, const std::string& script = "") {
    Keys keys;
    sqlite3* d = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &d), SQLITE_OK);
    char* error = nullptr;
    if (!script.empty()) {
        EXPECT_EQ(sqlite3_exec(d, script.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
    }
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(d, "SELECT \"key\" FROM vault", -1, &select, nullptr), SQLITE_OK);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        keys.insert(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
    sqlite3_close(d);
    return keys;
}

class AgeFilterTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        FixToolNow(kNow);
    }
    void TearDown() override {
        FixToolNow(0);
        ToolTest::TearDown();
    }

    // One command: its arguments before the age options, and what it took
    // from a run that succeeded.
    struct Reader {
        const char* name;
        std::vector<std::string> args;
        std::function<Keys(const ToolRun&)> keys;
        bool prune = false;  // prune's rule: never a permanent entry, no --permanent
    };

    std::vector<Reader> Readers() {
        const std::string db = Path("out.db");
        return {
            {"find",
             {"find", vault_, "--format", "json"},
             [](const ToolRun& r) { return JsonKeys(r.out); }},
            {"find --live",
             {"find", vault_, "--live", "--format", "json"},
             [](const ToolRun& r) { return JsonKeys(r.out); }},
            {"top",
             {"top", vault_, "100", "--format", "json"},
             [](const ToolRun& r) { return JsonKeys(r.out); }},
            {"count",
             {"count", vault_},
             [](const ToolRun& r) {
                 // As many names as the count says: compared by size below.
                 Keys n;
                 for (int i = std::stoi(r.out); i > 0; i--) {
                     n.insert(std::to_string(i));
                 }
                 return n;
             }},
            {"dump",
             {"dump", vault_, "--format", "json"},
             [](const ToolRun& r) { return JsonKeys(r.out); }},
            {"dump --live",
             {"dump", vault_, "--live", "--format", "json"},
             [](const ToolRun& r) { return JsonKeys(r.out); }},
            {"dump --format sql",
             {"dump", vault_, "--format", "sql"},
             [](const ToolRun& r) { return SqliteKeys(":memory:", r.out); }},
            {"export",
             {"export", vault_, "--sqlite", db},
             [db](const ToolRun&) { return SqliteKeys(db); }},
            {"prune --dry-run",
             {"prune", vault_, "--dry-run", "--format", "json"},
             [](const ToolRun& r) { return JsonKeys(r.out); },
             true},
            {"prune",
             {"prune", vault_},
             [this](const ToolRun&) {
                 // What it removed: what the vault no longer holds.
                 Keys gone;
                 Entries left = VaultEntries(vault_);
                 for (const auto& r : kRecords) {
                     if (!left.count(r.first)) {
                         gone.insert(r.first);
                     }
                 }
                 return gone;
             },
             true},
        };
    }
};

TEST_F(AgeFilterTest, EveryCommandSelectsTheSameEntriesByAge) {
    for (const AgeCase& c : kCases) {
        for (const Reader& reader : Readers()) {
            SCOPED_TRACE(std::string(reader.name) + " " + testing::PrintToString(c.options));
            WriteFile(vault_, file::Vault(kRecords));
            std::vector<std::string> args = reader.args;
            args.insert(args.end(), c.options.begin(), c.options.end());
            bool permanentOption =
                std::find(c.options.begin(), c.options.end(), "--permanent") != c.options.end();
            ToolRun r = RunArgs(args);
            if (c.usage || (reader.prune && permanentOption)) {
                EXPECT_EQ(r.status, 64) << r.err;
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(VaultEntries(vault_).size(), kRecords.size()) << "nothing removed";
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            Keys want = c.selected;
            if (reader.prune) {
                want.erase("permanent");
            }
            Keys got = reader.keys(r);
            if (std::string(reader.name) == "count") {
                EXPECT_EQ(got.size(), want.size());
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
}

}  // namespace
