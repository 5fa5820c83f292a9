/*
 * Follows a journal's file through its life: Begin creates or empties it, Resume cuts it to a
 * given length and continues, End or the destructor closes the stream, and Erase removes the file.
 * The tests compare bytes on disk, mostly after the stream is closed, because written records may
 * still be buffered before that. Replay supplies the length that Resume needs after a torn write.
 */
#include <string.h>

#include "Journal.h"
#include "TestSupport.h"

namespace {

class JournalFileTest : public TempDirTest {
protected:
    // Returns a temporary string, so path().c_str() is valid only within the full expression that
    // uses it. Passing it to the constructor works because Journal copies the path.
    std::string path() const { return Path("v.journal"); }
};

TEST_F(JournalFileTest, BeginEmptiesAnOldJournal) {
    WriteFile(path(), rec::Insert("old", "1", 5) + rec::Clear());
    Journal j(path().c_str());
    ASSERT_TRUE(j.Begin());
    EXPECT_TRUE(j.IsBegun());
    // Read while the stream is still open: the old records must be gone once Begin returns, not at
    // the first write.
    EXPECT_EQ(ReadFile(path()), "");
    ASSERT_TRUE(j.Write_Clear());
    EXPECT_TRUE(j.End());
    EXPECT_FALSE(j.IsBegun());
    EXPECT_EQ(Hex(ReadFile(path())), "01");
}

TEST_F(JournalFileTest, BeginFailsWhereTheFileCannotBeCreated) {
    Journal j(Path("no-such-dir/v.journal").c_str());
    EXPECT_FALSE(j.Begin());
    EXPECT_FALSE(j.IsBegun());
}

TEST_F(JournalFileTest, EndIsAlwaysTrueAndClosesOnce) {
    Journal never(path().c_str());
    // Without a Begin there is no stream to close; End still succeeds and creates no file.
    EXPECT_TRUE(never.End());
    EXPECT_FALSE(Exists(path()));

    Journal j(path().c_str());
    ASSERT_TRUE(j.Begin());
    EXPECT_TRUE(j.End());
    EXPECT_TRUE(j.End());
    EXPECT_FALSE(j.IsBegun());
}

TEST_F(JournalFileTest, DestroyingABegunJournalClosesItsStream) {
    {
        // The inner block ends the journal's life without a call to End, before the file is read.
        Journal j(path().c_str());
        ASSERT_TRUE(j.Begin());
        ASSERT_TRUE(j.Write_Remove("abc"));
    }
    // Code 04, key length 03, then the bytes of "abc".
    EXPECT_EQ(Hex(ReadFile(path())), "04 03 61 62 63");
}

TEST_F(JournalFileTest, EraseDeletesTheFileOnly) {
    Journal j(path().c_str());
    EXPECT_FALSE(j.Erase()) << "no file yet";

    ASSERT_TRUE(j.Begin());
    // The name goes while the stream is open. On POSIX systems the open stream still works, so the
    // next write succeeds although no path leads to the file.
    EXPECT_TRUE(j.Erase());
    EXPECT_FALSE(Exists(path()));
    EXPECT_TRUE(j.IsBegun()) << "the stream is left alone";
    EXPECT_TRUE(j.Write_Clear());
    j.End();
    EXPECT_FALSE(j.Erase());
}

TEST_F(JournalFileTest, KeepsACopyOfThePath) {
    char buffer[256];
    strcpy(buffer, path().c_str());
    Journal j(buffer);
    // Overwriting the caller's buffer would show up in GetFilename and Begin if only the pointer
    // were kept.
    strcpy(buffer, "elsewhere");
    EXPECT_EQ(std::string(j.GetFilename()), path());
    ASSERT_TRUE(j.Begin());
    j.End();
    EXPECT_TRUE(Exists(path()));
}

TEST_F(JournalFileTest, NullOrEmptyPathHasNoFile) {
    // A file literally named "" cannot exist; the current directory must not
    // be touched either way.
    const char* const paths[] = {nullptr, ""};
    for (const char* p : paths) {
        Journal j(p);
        EXPECT_STREQ(j.GetFilename(), "");
        EXPECT_FALSE(j.Begin());
        EXPECT_FALSE(j.Resume(0));
        EXPECT_FALSE(j.IsBegun());
        EXPECT_FALSE(j.Erase());
        VaultMap map;
        Fill(&map, {{"a", {"1", 1}}});
        // A nonzero start shows that a failed replay sets the length to 0 itself.
        int64_t valid = 99;
        EXPECT_EQ(j.Replay(&map, &valid), -1);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(j.Replay(&map), -1);
        EXPECT_EQ(Snapshot(map), (Entries{{"a", {"1", 1}}}));
    }
}

// After a crash the journal may end in a record cut short. Replay says where
// the last complete record ended; resuming there drops the torn bytes, so new
// records follow the old ones directly and replay reaches them.
TEST_F(JournalFileTest, ResumeDropsATornTailAndAppends) {
    // The sizes are 10 + 4 = 14 bytes. The torn insert keeps 7 of its 10 bytes: code, stamp, key
    // length and key, but no value length.
    const std::string old = rec::Insert("a", "1", 10) + rec::Remove("zz");
    const std::string torn = rec::Insert("b", "2", 20).substr(0, 7);
    WriteFile(path(), old + torn);

    Journal j(path().c_str());
    VaultMap first;
    int64_t valid = -1;
    EXPECT_EQ(j.Replay(&first, &valid), 2);
    EXPECT_EQ(valid, static_cast<int64_t>(old.size()));

    // Cuts the file from 21 bytes to 14, so the next record starts at offset 14.
    ASSERT_TRUE(j.Resume(valid));
    EXPECT_TRUE(j.IsBegun());
    ASSERT_TRUE(j.Write_Insert("c", "3", 30));
    ASSERT_TRUE(j.Write_Remove("a"));
    j.End();
    EXPECT_EQ(Hex(ReadFile(path())), Hex(old + rec::Insert("c", "3", 30) + rec::Remove("a")));

    VaultMap second;
    // Two old records and two new ones. The insert of "a" is undone by the last remove, which
    // leaves only "c"; the valid length is 14 + 10 + 3 = 27.
    EXPECT_EQ(j.Replay(&second, &valid), 4);
    EXPECT_EQ(Snapshot(second), (Entries{{"c", {"3", 30}}}));
    EXPECT_EQ(valid, static_cast<int64_t>(ReadFile(path()).size()));
}

TEST_F(JournalFileTest, ResumeAtTheEndOrAtZero) {
    WriteFile(path(), rec::Clear());
    Journal j(path().c_str());
    // The file is one byte long, so nothing is cut and the new record follows the clear.
    ASSERT_TRUE(j.Resume(1));
    ASSERT_TRUE(j.Write_Remove("x"));
    j.End();
    EXPECT_EQ(Hex(ReadFile(path())), "01 04 01 78");

    // Length 0 drops all records, as Begin would, but on a file that already exists. The same
    // object can be resumed again once End has closed its stream.
    ASSERT_TRUE(j.Resume(0));
    ASSERT_TRUE(j.Write_Clear());
    j.End();
    EXPECT_EQ(Hex(ReadFile(path())), "01");
}

TEST_F(JournalFileTest, ResumeRefusesWhatItCannotCut) {
    Journal missing(path().c_str());
    EXPECT_FALSE(missing.Resume(0));
    EXPECT_FALSE(missing.IsBegun());
    EXPECT_FALSE(Exists(path())) << "Resume keeps a journal, it does not make one";

    // Cutting past the end would pad with NUL bytes, which stop every replay.
    WriteFile(path(), rec::Clear());
    Journal j(path().c_str());
    // One byte past the end of a one-byte file. Neither refused call may change the file or leave
    // a stream open, so the write below fails too.
    EXPECT_FALSE(j.Resume(2));
    EXPECT_FALSE(j.Resume(-1));
    EXPECT_FALSE(j.IsBegun());
    EXPECT_EQ(Hex(ReadFile(path())), "01");
    EXPECT_FALSE(j.Write_Clear());
}

}  // namespace
