// A journal whose replay stops before its end (an unknown code, a damaged
// record) keeps its unread bytes in a copy beside it before the open's save
// erases it; a journal cut inside its last record, as a crash leaves it,
// does not.

#include <sys/stat.h>

#include "VaultTestSupport.h"

namespace vt {
namespace {

// 51 inserts k00 = v00 .. k50 = v50, stamps 100 .. 150: 14 bytes each,
// "03 <stamp> 03 k N N 03 00 v N N".
const size_t kRecords = 51;
const size_t kRecordSize = 14;
const size_t kValueLengthAt = 9;  // within a record

std::string Nth(const char* prefix, size_t n) {
    char text[8];
    snprintf(text, sizeof(text), "%s%02zu", prefix, n);
    return text;
}

std::string Records(size_t from, size_t to) {
    std::string bytes;
    for (size_t n = from; n < to; n++) {
        bytes += rec::Insert(Nth("k", n), Nth("v", n), static_cast<int32_t>(100 + n));
    }
    return bytes;
}

// The vault file the journals replay over: one entry.
std::string OldVault() {
    return file::Header(1) + file::Record("old", "file", 7);
}

// The vault file's own entry, then the first `count` records applied.
Entries Applied(size_t count) {
    Entries e = {{"old", {"file", 7}}};
    for (size_t n = 0; n < count; n++) {
        e[Nth("k", n)] = {Nth("v", n), static_cast<time_t>(100 + n)};
    }
    return e;
}

std::string WithByte(std::string bytes, size_t at, int value) {
    bytes[at] = static_cast<char>(value);
    return bytes;
}

struct StopCase {
    const char* name;
    std::string journal;
    Entries entries;  // after the open
    // The log line's "at offset N of L bytes, <reason>"; empty when the
    // journal was read to its end and nothing is kept.
    std::string stop;
};

std::vector<StopCase> StopCases() {
    const std::string all = Records(0, kRecords);
    const size_t middle = 25 * kRecordSize;  // where record 25 starts: 350
    Entries shortValue = Applied(25);
    shortValue["k25"] = {"v", 125};
    return {
        {"clean journal", all, Applied(kRecords), ""},
        {"torn last record", all + rec::Insert("k51", "v51", 151).substr(0, 12), Applied(kRecords),
         ""},
        {"torn last header", all + rec::Insert("k51", "v51", 151).substr(0, 3), Applied(kRecords),
         ""},
        {"a record kind this version does not know, in the middle",
         Records(0, 25) + Bytes({0x05, 0x01, 0x02}) + Records(25, kRecords), Applied(25),
         "at offset 350 of 717 bytes, at an unknown record code 0x05"},
        {"a flipped bit in a middle record's code", WithByte(all, middle, 0x03 ^ 0x80), Applied(25),
         "at offset 350 of 714 bytes, at an unknown record code 0x83"},
        // 03 00 -> 01 00: the value is "v", and the code read next is the
        // text "25".
        {"a bad value length in the middle", WithByte(all, middle + kValueLengthAt, 0x01),
         shortValue, "at offset 362 of 714 bytes, at an unknown record code 0x32"},
        {"an unknown code at the start", Bytes({0x07}) + all, Applied(0),
         "at offset 0 of 715 bytes, at an unknown record code 0x07"},
        // A newer version's record with no operands is whole, and unapplied.
        {"an unknown code as the last byte", all + Bytes({0x05}), Applied(kRecords),
         "at offset 714 of 715 bytes, at an unknown record code 0x05"},
    };
}

class StoppedJournalTest : public VaultDirTest {
protected:
    // The copies kept beside the journal.
    std::vector<std::string> Copies() const {
        std::vector<std::string> copies;
        for (const std::string& name : Listing()) {
            if (name.rfind("scores.journal.bad-", 0) == 0) {
                copies.push_back(Path(name));
            }
        }
        return copies;
    }
};

TEST_F(StoppedJournalTest, AJournalThatStopsBeforeItsEndIsKeptWholeAndLogged) {
    for (const StopCase& c : StopCases()) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : Listing()) {
            std::filesystem::remove(Path(name));
        }
        WriteFile(vault_, OldVault());
        WriteFile(journal_, c.journal);
        ASSERT_EQ(chmod(journal_.c_str(), 0640), 0);
        {
            LogCapture log;
            Cofrin v(vault_.c_str());
            ASSERT_TRUE(v.Open());
            EXPECT_EQ(Snapshot(v), c.entries);
            if (c.stop.empty()) {
                EXPECT_EQ(log.Count({"replay stopped"}), 0u) << log.Text();
                EXPECT_TRUE(Copies().empty());
            } else {
                std::vector<std::string> copies = Copies();
                ASSERT_EQ(copies.size(), 1u) << log.Text();
                EXPECT_EQ(Hex(ReadFile(copies[0])), Hex(c.journal));
                struct stat st;
                ASSERT_EQ(stat(copies[0].c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0640u);
                EXPECT_EQ(log.Count({"journal " + journal_ + ": replay stopped " + c.stop +
                                     "; the records before it are in use, and the whole journal "
                                     "was copied to " +
                                     copies[0]}),
                          1u)
                    << log.Text();
                EXPECT_EQ(log.Count({"replay stopped"}), 1u) << log.Text();
            }
            // The open saved what it replayed and began an empty journal;
            // the close saves again.
            EXPECT_TRUE(v.Close());
        }
        EXPECT_FALSE(Exists(journal_));
        EXPECT_EQ(Reopened(vault_), c.entries);
        std::vector<std::string> copies = Copies();
        ASSERT_EQ(copies.size(), c.stop.empty() ? 0u : 1u);
        if (!copies.empty()) {
            EXPECT_EQ(Hex(ReadFile(copies[0])), Hex(c.journal)) << "the copy changed";
        }
    }
}

// The copy holds every change the journal does: it gets only the bits that
// the journal and the vault file both have.
TEST_F(StoppedJournalTest, TheCopyIsNoMoreOpenThanTheJournalOrTheVaultFile) {
    struct Bits {
        mode_t vault, journal, copy;
    };
    const Bits cases[] = {{0600, 0644, 0600}, {0640, 0600, 0600}, {0660, 0660, 0660}};
    for (const Bits& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.vault << " " << c.journal);
        for (const std::string& name : Listing()) {
            std::filesystem::remove(Path(name));
        }
        WriteFile(vault_, OldVault());
        WriteFile(journal_, Records(0, 2) + Bytes({0x05}) + Records(2, 4));
        ASSERT_EQ(chmod(vault_.c_str(), c.vault), 0);
        ASSERT_EQ(chmod(journal_.c_str(), c.journal), 0);
        {
            Cofrin v(vault_.c_str());
            ASSERT_TRUE(v.Open());
        }
        std::vector<std::string> copies = Copies();
        ASSERT_EQ(copies.size(), 1u);
        struct stat st;
        ASSERT_EQ(stat(copies[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.copy);
    }
}

// When the save after the replay fails, the journal is resumed at the stop,
// overwriting the unknown code and what follows: the copy must exist first.
TEST_F(StoppedJournalTest, TheCopyIsKeptWhenTheSaveAfterTheReplayFails) {
    const std::string journal = Records(0, 3) + Bytes({0x05}) + Records(3, 6);
    WriteFile(vault_, OldVault());
    WriteFile(journal_, journal);
    // A directory in the way of the save's temporary file fails the save.
    ASSERT_TRUE(std::filesystem::create_directory(vault_ + ".tmp"));
    {
        LogCapture log;
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.Open());
        EXPECT_EQ(log.Count({"could not be saved"}), 1u) << log.Text();
        EXPECT_EQ(Snapshot(v), Applied(3));
        std::vector<std::string> copies = Copies();
        ASSERT_EQ(copies.size(), 1u) << log.Text();
        EXPECT_EQ(Hex(ReadFile(copies[0])), Hex(journal));
        // The journal is cut at the stop and goes on from there.
        EXPECT_EQ(Hex(ReadFile(journal_)), Hex(Records(0, 3)));
        v.Remove("k00");
        std::filesystem::remove(vault_ + ".tmp");
        EXPECT_TRUE(v.Close());
    }
    Entries after = Applied(3);
    after.erase("k00");
    EXPECT_EQ(Reopened(vault_), after);
    EXPECT_EQ(Copies().size(), 1u);
}

// With no copy possible, erasing or cutting the journal would lose bytes
// that nothing applied: the open is refused and the files stay as they are.
TEST_F(StoppedJournalTest, AJournalThatCannotBeCopiedAsideIsLeftAndTheOpenRefused) {
    const std::string journal = Records(0, 3) + Bytes({0x05}) + Records(3, 6);
    const std::string saved = OldVault();
    WriteFile(vault_, saved);
    WriteFile(journal_, journal);
    // The child may read and write the files but, in the test's own 0755
    // directory, make nothing beside them: no copy.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(vault_.c_str(), 0666), 0);
    ASSERT_EQ(chmod(journal_.c_str(), 0666), 0);
    int status = RunUnprivileged([&] {
        LogCapture log;
        Cofrin* v = new Cofrin(vault_.c_str());
        bool opened = v->Open();
        bool told =
            log.Count({"journal " + journal_ +
                           ": replay stopped at offset 42 of 85 bytes, at an unknown record "
                           "code 0x05, and the journal could not be copied aside",
                       "the open is refused"}) == 1;
        delete v;
        return opened ? 1 : told ? 0 : 3;
    });
    if (status == kCannotDropPrivileges) {
        GTEST_SKIP() << "cannot drop privileges here";
    }
    ASSERT_NE(status, -1) << "the child died";
    ASSERT_NE(status, 1) << "the open succeeded";
    ASSERT_EQ(status, 0) << "the refusal was not logged";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"scores.journal", "scores.vault"}));
    EXPECT_EQ(Hex(ReadFile(journal_)), Hex(journal));
    EXPECT_EQ(Hex(ReadFile(vault_)), Hex(saved));
}

}  // namespace
}  // namespace vt
