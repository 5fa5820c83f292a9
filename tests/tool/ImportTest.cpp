// import: builds or merges a vault file from JSON; bad input writes nothing.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// These tests write a vault and a JSON document into a temporary directory, run the import
// command, and compare its exit status, its messages and the files left behind. Successful runs
// are checked by reading the vault's entries back. Refused runs are mostly checked by a snapshot
// of the directory taken after the setup and before the command, so that a stray temporary file or
// a changed journal shows as well as a changed vault. The exit status tells the kinds of failure
// apart, so the tests compare its exact value.
class ImportTest : public ToolTest {
protected:
    // Wraps the entries in a document and writes it to in.json. Each call overwrites the same
    // file, so a test has one such document at a time.
    std::string Json(const std::string& entries) {
        std::string path = Path("in.json");
        WriteFile(path, "{\"entries\": [" + entries + "]}");
        return path;
    }
};

TEST_F(ImportTest, BuildsAVaultReplacingWhatTheFileHeld) {
    WriteFile(vault_, file::Vault({{"old", {"gone", 5}}}));
    // Key "a" comes twice and the later entry wins, carrying the lowest stamp that 32 bits hold.
    // The members "offset" and "utc", which a dump writes, are accepted and ignored.
    ToolRun r = RunArgs({"import", vault_,
                         Json("{\"key\": \"a\", \"value\": \"1\", \"stamp\": 100},"
                              "{\"key\": {\"hex\": \"ff\"}, \"value\": \"\", \"stamp\": 0,"
                              " \"offset\": 99, \"utc\": \"ignored\"},"
                              "{\"key\": \"a\", \"value\": \"2\", \"stamp\": -2147483648}")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is of entries read, not of keys stored: three were read, but two remain because
    // "a" repeats.
    EXPECT_EQ(r.out, "imported 3 entries into " + vault_ + "\n");
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"2", INT32_MIN}}, {"\xff", {"", 0}}}));
    EXPECT_FALSE(Exists(vault_ + ".tmp"));
}

TEST_F(ImportTest, MergeAddsToTheEntriesTheFileHolds) {
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}, {"a", {"old", 2}}}));
    ToolRun r = RunArgs(
        {"import", vault_, Json("{\"key\": \"a\", \"value\": \"new\", \"stamp\": 3}"), "--merge"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The count stays at 2 because "a" is already there: its value and stamp are replaced, and
    // "keep" is untouched.
    EXPECT_NE(r.out.find("(2 before, 2 now)"), std::string::npos) << r.out;
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"keep", {"k", 1}}, {"a", {"new", 3}}}));
}

// A merge saves only what the file loads as; a file that holds more (here a
// key recorded twice, and bytes after its last record) is kept first.
TEST_F(ImportTest, MergeKeepsAFileThatLoadsOtherwiseThanItStands) {
    const std::string bytes =
        file::Header(2) + file::Record("a", "first", 1) + file::Record("a", "second", 2) + "tail";
    WriteFile(vault_, bytes);
    ToolRun r = RunArgs(
        {"import", vault_, Json("{\"key\": \"b\", \"value\": \"1\", \"stamp\": 3}"), "--merge"});
    ASSERT_EQ(r.status, 0) << r.err;
    // For the repeated key the later record wins on loading, so "first" and the tail are missing
    // from the merged file.
    EXPECT_EQ(VaultEntries(vault_), (Entries{{"a", {"second", 2}}, {"b", {"1", 3}}}));
    std::vector<std::string> copies;
    for (const auto& c : Contents()) {
        if (c.first.find(".bad-") != std::string::npos) {
            copies.push_back(c.second);
        }
    }
    // Exactly one copy, holding the whole old file byte for byte, including what loading dropped.
    EXPECT_EQ(copies, std::vector<std::string>{bytes});
    EXPECT_NE(r.err.find("its bytes were kept in"), std::string::npos) << r.err;
}

// Each kind of bad input: a clear message with its place, exit 8, and the
// target and everything beside it as they were.
TEST_F(ImportTest, BadInputIsRefusedWithItsPlaceAndWritesNothing) {
    // A valid entry placed before the bad one: it shows that entries are counted from 1, and that
    // good entries read before the fault are not saved either.
    const std::string ok = "{\"key\": \"ok\", \"value\": \"\", \"stamp\": 1}";
    // The first bracket stands at column 22, so bracket n is at column 21 + n. The outer object is
    // level 1, which makes the 64th bracket level 65, the first one too deep, at column 85. The
    // nesting sits in a member that import otherwise ignores, so the limit covers those too.
    std::string deep =
        "{\"entries\": [], \"x\": " + std::string(100, '[') + std::string(100, ']') + "}";
    struct Case {
        const char* what;
        std::string doc;
        const char* message;  // a part of the error line
    } cases[] = {
        {"malformed syntax", "{\"entries\": [" + ok + ",\n {\"key\" \"a\"}]}",
         "line 2, column 11: entry 2: syntax error while parsing object separator"},
        {"unterminated",
         "{\"entries\": [" + ok + ", {\"key\": \"a\", \"value\": \"1\", \"stamp\": 1",
         "unexpected end of input"},
        {"truncated file", "{\"entries\": [" + ok + ",\n" + ok.substr(0, 20),
         "line 2, column 21: entry 2: "},
        {"not an object", "[" + ok + "]", "line 1, column 1: the document is an array"},
        {"no entries", "{\"version\": 512}", "no \"entries\" array"},
        {"entries not an array", "{\"entries\": {}}", "\"entries\" is an object, not an array"},
        {"entry not an object", "{\"entries\": [" + ok + ", [\"a\"]]}",
         "entry 2: an entry must be an object"},
        {"key a number", "{\"entries\": [{\"key\": 1, \"value\": \"1\", \"stamp\": 1}]}",
         "line 1, column 22: entry 1: key: expected a string or {\"hex\": \"...\"}"},
        {"value null", "{\"entries\": [{\"key\": \"a\", \"value\": null, \"stamp\": 1}]}",
         "entry 1: value: expected a string"},
        {"stamp a string", "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": \"7\"}]}",
         "entry 1: stamp: a string where a whole number"},
        {"stamp a fraction", "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1.5}]}",
         "entry 1: stamp: a fraction"},
        {"no stamp", "{\"entries\": [{\"key\": \"a\", \"value\": \"1\"}]}",
         "entry 1: an entry needs \"key\", \"value\" and \"stamp\""},
        {"unknown member",
         "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1, \"stmap\": 2}]}",
         "entry 1: unknown member \"stmap\""},
        {"duplicate key in an entry",
         "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1, \"stamp\": 2}]}",
         "line 1, column 53: entry 1: the member \"stamp\" appears twice"},
        {"duplicate key in the document", "{\"entries\": [" + ok + "], \"entries\": []}",
         "the member \"entries\" appears twice"},
        {"duplicate key in an ignored member", "{\"entries\": [], \"x\": {\"y\": 1, \"y\": 2}}",
         "the member \"y\" appears twice"},
        {"deep nesting", deep, "line 1, column 85: nested deeper than 64 levels"},
        {"stamp past int32",
         "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": 2147483648}]}",
         "entry 1: stamp: 2147483648 is past the 32-bit signed range"},
        {"stamp past int64",
         "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": -99999999999999999999999}]}",
         "entry 1: stamp: -99999999999999999999999 is past"},
        {"number past a double",
         "{\"entries\": [{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1e400}]}",
         "line 1, column 50: entry 1: number overflow"},
        {"invalid UTF-8", "{\"entries\": [{\"key\": \"caf\xe9\", \"value\": \"1\", \"stamp\": 1}]}",
         "entry 1: syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
        {"a lone surrogate",
         "{\"entries\": [{\"key\": \"\\ud800\", \"value\": \"1\", \"stamp\": 1}]}",
         "entry 1: syntax error while parsing value - invalid string: surrogate"},
        {"NUL in a key",
         "{\"entries\": [{\"key\": \"a\\u0000b\", \"value\": \"1\", \"stamp\": 1}]}",
         "entry 1: key: a key cannot hold a NUL byte"},
        {"NUL in a value",
         "{\"entries\": [{\"key\": \"a\", \"value\": {\"hex\": \"6100\"}, \"stamp\": 1}]}",
         "entry 1: value: a value cannot hold a NUL byte"},
        {"odd hex", "{\"entries\": [{\"key\": {\"hex\": \"6\"}, \"value\": \"1\", \"stamp\": 1}]}",
         "entry 1: key: hex has an odd number of digits"},
        {"empty input", "", "line 1, column 1: "},
        {"a later version", "{\"version\": 999, \"entries\": [" + ok + "]}",
         "line 1, column 13: \"version\" is 999; this import reads version 512"},
        {"a version after the entries", "{\"entries\": [" + ok + "], \"version\": 513}",
         "\"version\" is 513; this import reads version 512"},
        {"a version as a string", "{\"version\": \"512\", \"entries\": []}",
         "\"version\" is a string; this import reads version 512"},
        {"a fractional version", "{\"version\": 512.5, \"entries\": []}",
         "\"version\" is a fraction; this import reads version 512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for each case, so that a vault changed by one case cannot affect the
        // next.
        WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
        std::string json = Path("in.json");
        WriteFile(json, c.doc);
        // Taken once both the vault and the JSON file are in place, so that any later difference
        // is the command's doing.
        DirContents before = Contents();
        ToolRun r = RunArgs({"import", vault_, json});
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; nothing written\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("line "), r.err.find(json + ": ") + json.size() + 2) << r.err;
        EXPECT_EQ(Contents(), before);
        // The snapshot still serves for the merge, as the run before it was just shown to change
        // nothing.
        EXPECT_EQ(RunArgs({"import", vault_, json, "--merge"}).status, 8);
        EXPECT_EQ(Contents(), before);
    }
}

TEST_F(ImportTest, RefusesWhatCannotBeStored) {
    // One byte past the longest key, which is 255 bytes; the value below is likewise one past its
    // limit of 65535.
    std::string longKey(256, 'k');
    std::string longValue(65536, 'v');
    for (const std::string& entry :
         {"{\"key\": \"" + longKey + "\", \"value\": \"\", \"stamp\": 1}",
          "{\"key\": \"k\", \"value\": \"" + longValue + "\", \"stamp\": 1}"}) {
        ToolRun r = RunArgs({"import", vault_, Json(entry)});
        EXPECT_EQ(r.status, 8);
        EXPECT_NE(r.err.find("holds at most"), std::string::npos) << r.err;
        // No vault existed before, so a refused import must not create one.
        EXPECT_FALSE(Exists(vault_));
    }
    // The largest ones fit.
    ToolRun r = RunArgs({"import", vault_,
                         Json("{\"key\": \"" + longKey.substr(1) + "\", \"value\": \"" +
                              longValue.substr(1) + "\", \"stamp\": 1}")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Dropping one character from each gives exactly 255 and 65535 bytes, and both come back
    // whole.
    EXPECT_EQ(VaultEntries(vault_), (Entries{{longKey.substr(1), {longValue.substr(1), 1}}}));
}

TEST_F(ImportTest, RefusesWhileTheJournalExists) {
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
    // A single clear record is enough: the import neither applies nor removes a journal, but
    // refuses and points to recovery. The snapshot covers the journal too.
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
    // The header announces two records and only one follows, so the file is damaged. A merge must
    // load the old entries first, and stops here rather than save a part of them.
    WriteFile(vault_, file::Header(2) + file::Record("a", "b", 1));
    DirContents before = Contents();
    EXPECT_EQ(RunArgs({"import", vault_, json, "--merge"}).status, 4);
    EXPECT_EQ(Contents(), before);
    // A merge needs a file to merge into, whereas a plain import creates the vault when there is
    // none.
    EXPECT_EQ(RunArgs({"import", Path("none.vault"), json, "--merge"}).status, 1);
    EXPECT_FALSE(Exists(Path("none.vault")));
}

TEST_F(ImportTest, AnUnwritableTargetFailsAndLeavesTheOldFile) {
    std::string json = Json("{\"key\": \"a\", \"value\": \"1\", \"stamp\": 1}");
    // The parent directories do not exist and are not created for the target.
    ToolRun missingDir = RunArgs({"import", Path("no/such/dir.vault"), json});
    EXPECT_EQ(missingDir.status, 7);
    EXPECT_NE(missingDir.err.find("cannot write"), std::string::npos);
    // The temporary name taken by a directory: the write fails, as a full or
    // read-only disk would make it.
    WriteFile(vault_, file::Vault({{"keep", {"k", 1}}}));
    // A directory cannot be opened for writing even by root, whom permission bits would not stop.
    ASSERT_EQ(mkdir((vault_ + ".tmp").c_str(), 0755), 0);
    DirContents before = Contents();
    EXPECT_EQ(RunArgs({"import", vault_, json}).status, 7);
    EXPECT_EQ(Contents(), before);
}

TEST_F(ImportTest, AMissingJsonFileIsAnError) {
    ToolRun r = RunArgs({"import", vault_, Path("none.json")});
    // Input that cannot be opened gives 1, apart from the 8 for input that was read and found bad.
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Exists(vault_));
}

}  // namespace
