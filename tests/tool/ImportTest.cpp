// import: builds or merges a vault file from JSON; bad input writes nothing.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

class ImportTest : public ToolTest {
protected:
    std::string Json(const std::string& entries) {
        std::string path = Path("in.json");
        WriteFile(path, "{\"entries\": [" + entries + "]}");
        return path;
    }
};

TEST_F(ImportTest, BuildsAVaultReplacingWhatTheFileHeld) {
    WriteFile(vault_, file::Vault({{"old", {"gone", 5}}}));
    ToolRun r = RunArgs({"import", vault_,
                         Json("{\"key\": \"a\", \"value\": \"1\", \"stamp\": 100},"
                              "{\"key\": {\"hex\": \"ff\"}, \"value\": \"\", \"stamp\": 0,"
                              " \"offset\": 99, \"utc\": \"ignored\"},"
                              "{\"key\": \"a\", \"value\": \"2\", \"stamp\": -2147483648}")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "imported 3 entries into " + vault_ + "\n");
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"2", INT32_MIN}}, {"\xff", {"", 0}}}));
    EXPECT_FALSE(Exists(vault_ + ".tmp"));
}

TEST_F(ImportTest, MergeAddsToTheEntriesTheFileHolds) {
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}, {"a", {"old", 2}}}));
    ToolRun r = RunArgs(
        {"import", vault_, Json("{\"key\": \"a\", \"value\": \"new\", \"stamp\": 3}"), "--merge"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(2 before, 2 now)"), std::string::npos) << r.out;
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"keep", {"k", 1}}, {"a", {"new", 3}}}));
}

TEST_F(ImportTest, BadInputWritesNothing) {
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
    const char* const bad[] = {
        "{\"key\": \"a\", \"value\": \"1\"}",                              // no stamp
        "{\"key\": \"a\", \"value\": \"1\", \"stamp\": 2147483648}",       // past int32
        "{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1.5}",              // not whole
        "{\"key\": \"a\", \"value\": \"1\", \"stamp\": \"7\"}",            // not a number
        "{\"key\": \"a\\u0000b\", \"value\": \"1\", \"stamp\": 1}",        // NUL in the key
        "{\"key\": \"a\", \"value\": {\"hex\": \"6100\"}, \"stamp\": 1}",  // NUL in the value
        "{\"key\": {\"hex\": \"6\"}, \"value\": \"1\", \"stamp\": 1}",     // odd hex
        "{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1, \"stmap\": 2}",  // unknown member
        "{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1",                 // unterminated
        "[\"a\"]",                                                         // not an entry
    };
    for (const char* entry : bad) {
        SCOPED_TRACE(entry);
        DirContents before = Contents();
        std::string json =
            Json(std::string("{\"key\": \"ok\", \"value\": \"\", \"stamp\": 1},") + entry);
        before["in.json"] = ReadFile(json);
        ToolRun r = RunArgs({"import", vault_, json});
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_NE(r.err.find("line 1, column"), std::string::npos) << r.err;
        EXPECT_EQ(Contents(), before);
    }
}

TEST_F(ImportTest, RefusesWhatCannotBeStored) {
    std::string longKey(256, 'k');
    std::string longValue(65536, 'v');
    for (const std::string& entry :
         {"{\"key\": \"" + longKey + "\", \"value\": \"\", \"stamp\": 1}",
          "{\"key\": \"k\", \"value\": \"" + longValue + "\", \"stamp\": 1}"}) {
        ToolRun r = RunArgs({"import", vault_, Json(entry)});
        EXPECT_EQ(r.status, 8);
        EXPECT_NE(r.err.find("at most 255 bytes"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(vault_));
    }
    // The largest ones fit.
    ToolRun r = RunArgs({"import", vault_,
                         Json("{\"key\": \"" + longKey.substr(1) + "\", \"value\": \"" +
                              longValue.substr(1) + "\", \"stamp\": 1}")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(VaultEntries(vault_), (Entries{{longKey.substr(1), {longValue.substr(1), 1}}}));
}

TEST_F(ImportTest, RefusesWhileTheJournalExists) {
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
    WriteFile(journal_, rec::Clear());
    std::string json = Json("{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1}");
    DirContents before = Contents();
    ToolRun r = RunArgs({"import", vault_, json});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("recover"), std::string::npos);
    EXPECT_EQ(Contents(), before);
}

TEST_F(ImportTest, MergeRefusesADamagedOrMissingFile) {
    std::string json = Json("{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1}");
    WriteFile(vault_, file::Header(2) + file::Record("a", "b", 1));
    DirContents before = Contents();
    EXPECT_EQ(RunArgs({"import", vault_, json, "--merge"}).status, 4);
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(RunArgs({"import", Path("none.vault"), json, "--merge"}).status, 1);
    EXPECT_FALSE(Exists(Path("none.vault")));
}

TEST_F(ImportTest, AnUnwritableTargetFailsAndLeavesTheOldFile) {
    std::string json = Json("{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1}");
    ToolRun missingDir = RunArgs({"import", Path("no/such/dir.vault"), json});
    EXPECT_EQ(missingDir.status, 7);
    EXPECT_NE(missingDir.err.find("cannot write"), std::string::npos);
    // The temporary name taken by a directory: the write fails, as a full or
    // read-only disk would make it.
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    DirContents before = Contents();
    EXPECT_EQ(RunArgs({"import", vault_, json}).status, 7);
    EXPECT_EQ(Contents(), before);
}

TEST_F(ImportTest, AMissingJsonFileIsAnError) {
    ToolRun r = RunArgs({"import", vault_, Path("none.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Exists(vault_));
}

}  // namespace
