// check: what is wrong, at which offset, and the exit status of each case.

#include <string>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// Builds vault files byte by byte, runs the check command on them through RunArgs, and compares
// the exit status and message text with what the file layout predicts. The fixture adds nothing to
// ToolTest, which supplies vault_ and Path. Expected offsets follow from a 10-byte header (4
// magic, 2 version, 4 count) and records of 7 bytes plus key and value. Damage that stops the load
// gives 2, 3 or 4 with one line on standard error; a file that loads with oddities gives 5 with
// its findings on standard output.
class CheckTest : public ToolTest {};

struct DamageCase {
    const char* name;
    std::string bytes;
    int status;
    const char* says;  // part of the one-line error
};

TEST_F(CheckTest, NamesTheLoadErrorAndWhereItIs) {
    // 7 fixed bytes, 3 of key and 5 of value. So with two whole records the file ends at 10 + 15 +
    // 15 = 40, and a second record cut to 12 bytes has its value at 25 + 7 + 3 = 35 with 2 of the
    // 5 bytes there.
    std::string rec = file::Record("abc", "defgh", 9);  // 15 bytes
    const DamageCase cases[] = {
        {"two bytes", Bytes({0x52, 0x46}), 4,
         "truncated header: the file ends inside the magic (4 bytes from offset 0, 2 there)"},
        {"bad magic", Bytes({1, 2, 3, 4, 0, 2}) + Le32(0), 2,
         "not a vault file: offset 0: magic 01 02 03 04, expected 52 46 4f 63"},
        {"other version", file::Header(0).substr(0, 4) + Bytes({0, 1}) + Le32(0), 3,
         "offset 4: format version 0x0100, this build reads 0x0200"},
        {"header cut in the count", file::Header(1).substr(0, 7), 4,
         "the file ends inside the entry count (4 bytes from offset 6, 1 there)"},
        {"count beyond the records", file::Header(3) + rec + rec, 4,
         "record 3 of 3 at offset 40 is cut short: the file ends inside the stamp (4 bytes from "
         "offset 40, 0 there); the 2 records before it are intact"},
        {"record cut in its value", file::Header(2) + rec + rec.substr(0, 12), 4,
         "record 2 of 2 at offset 25 is cut short: the file ends inside the value (5 bytes from "
         "offset 35, 2 there)"},
        {"record cut in its key", file::Header(1) + rec.substr(0, 8), 4,
         "the file ends inside the key (3 bytes from offset 17, 1 there)"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(vault_, c.bytes);
        ToolRun r = RunArgs({"check", vault_});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.compare(0, 20, "cofrin-vault check: "), 0) << r.err;
        // A single newline keeps the error to one line, even where it reports both the damage and
        // the intact records before it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    ToolRun missing = RunArgs({"check", Path("none.vault")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open: No such file or directory"), std::string::npos);
}

TEST_F(CheckTest, ACleanFileIsOk) {
    // 10 for the header, 9 for "a" and "1", and 7 for the record whose key and value are both
    // empty: 26 bytes.
    WriteFile(vault_, file::Vault({{"a", {"1", 1}}, {"", {"", 0}}}));
    ToolRun r = RunArgs({"check", vault_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, vault_ + ": ok: 2 records, 26 bytes\n");
    WriteFile(vault_, file::Header(0));
    EXPECT_EQ(RunArgs({"check", vault_}).status, 0);
}

TEST_F(CheckTest, ListsWhatTheLoaderDropsOrIgnores) {
    // The records take 9, 12, 12 and 9 bytes, so they start at 10, 19, 31 and 43, and the extra
    // bytes at 52. Explicit lengths keep the NULs inside the strings, and "12\0" is split from "3"
    // because \03 would be read as one octal escape.
    WriteFile(vault_, file::Vault({{"a", {"1", 1}},
                                   {std::string("ab\0c", 4), {"x", 2}},
                                   {"v",
                                    {std::string("12\0"
                                                 "3",
                                                 4),
                                     3}},
                                   {"a", {"2", 4}}}) +
                          "junk");
    ToolRun r = RunArgs({"check", vault_});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.out.find("offset 19: record 2: the key holds a NUL byte at position 2: it loads "
                         "as \"ab\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("offset 31: record 3: the value holds a NUL byte at position 2"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("offset 43: record 4: the key \"a\" repeats record 1 (offset 10)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("offset 52: 4 bytes after the last counted record are never read"),
              std::string::npos)
        << r.out;

    WriteFile(vault_, file::Header(-1));
    ToolRun negative = RunArgs({"check", vault_});
    EXPECT_EQ(negative.status, 5);
    EXPECT_NE(negative.out.find("the entry count is negative (-1)"), std::string::npos);
}

}  // namespace
