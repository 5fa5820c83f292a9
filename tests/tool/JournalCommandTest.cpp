// journal: the records with their offsets, and where and why replay stops.

#include <string>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace {

using namespace tt;

// These tests build journals byte by byte from record helpers and compare the command's listing
// with offsets worked out by hand. The last line of a listing says where replay stops, why, and
// how many records before that point apply. The exit status follows the reason: 0 at a proper end,
// 4 for a torn record and 5 for an unknown code.
class JournalCommandTest : public ToolTest {};

TEST_F(JournalCommandTest, ListsEveryRecordWithItsOffset) {
    WriteFile(journal_, rec::Insert("abc", "xy", 100) + rec::Prune(0, 200) + rec::Clear() +
                            rec::Remove("a\xff") + rec::Insert("k", "", 0));
    ToolRun r = RunArgs({"journal", journal_});
    EXPECT_EQ(r.status, 0) << r.err;
    // An insert takes 8 bytes besides its key and value: 8 + 3 + 2 = 13 for the first, 8 + 1 + 0 =
    // 9 for the last. Each offset is the sum of the sizes before it.
    EXPECT_EQ(r.out,
              "offset 0: insert stamp 100 (1970-01-01T00:01:40Z) key \"abc\" value \"xy\" (13 "
              "bytes)\n"
              "offset 13: prune start 0 end 200 (9 bytes)\n"
              "offset 22: clear (1 byte)\n"
              "offset 23: remove key \"a\\xff\" (4 bytes)\n"
              "offset 27: insert stamp 0 (permanent) key \"k\" value \"\" (9 bytes)\n"
              "stop at offset 36: end of file; 5 records to apply\n");
}

TEST_F(JournalCommandTest, SaysWhereATornRecordIsCut) {
    std::string ins = rec::Insert("key", std::string(300, 'v'), 5);
    // The insert starts at offset 1 and its value 11 bytes later, at 12. Of the 20 bytes kept, 9
    // belong to the value.
    WriteFile(journal_, rec::Clear() + ins.substr(0, 20));
    ToolRun r = RunArgs({"journal", journal_});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("stop at offset 1: insert record cut short: the file ends inside the "
                         "value (300 bytes from offset 12, 9 there); replay ignores it; 1 record "
                         "to apply"),
              std::string::npos)
        << r.out;
}

TEST_F(JournalCommandTest, SaysWhereAnUnknownCodeStopsTheReplay) {
    // An unknown code gives no length to skip by, so the valid 10-byte insert after it is not
    // reached.
    WriteFile(journal_, rec::Clear() + Bytes({0x07}) + rec::Insert("a", "b", 1));
    ToolRun r = RunArgs({"journal", journal_});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out,
              "offset 0: clear (1 byte)\n"
              "stop at offset 1: unknown operation code 0x07: replay stops here and never reads "
              "the 10 bytes after it; 1 record to apply\n");
}

TEST_F(JournalCommandTest, AnEmptyJournalHasNothingToApply) {
    WriteFile(journal_, "");
    ToolRun r = RunArgs({"journal", journal_});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "stop at offset 0: end of file; 0 records to apply\n");
    ToolRun missing = RunArgs({"journal", Path("none.journal")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos);
}

TEST_F(JournalCommandTest, AVaultFileInPlaceOfItsJournalIsNamedAsSuch) {
    WriteFile(vault_, file::Header(1) + file::Record("a", "b", 1));
    ToolRun r = RunArgs({"journal", vault_});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The journal's name comes from the vault's name, as this test writes no journal.
    EXPECT_NE(r.err.find("is a vault file, not a journal; its journal is " + journal_),
              std::string::npos)
        << r.err;
}

}  // namespace
