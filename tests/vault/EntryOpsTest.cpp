// The entry operations of an open vault (journaled) and of one that was never
// opened (memory only), and the records the open one writes.

#include <limits.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "VaultTestSupport.h"

namespace vt {
namespace {

class OpenVaultTest : public VaultDirTest {
protected:
    void SetUp() override {
        VaultDirTest::SetUp();
        vault = std::make_unique<Cofrin>(vault_.c_str());
        ASSERT_TRUE(vault->isValid());
        ASSERT_TRUE(vault->Open());
    }
    void TearDown() override {
        vault.reset();
        VaultDirTest::TearDown();
    }

    // Everything the vault has journaled since it was opened.
    std::string JournalBytes() {
        FlushStreams();
        return ReadFile(journal_);
    }

    std::unique_ptr<Cofrin> vault;
};

struct PruneCase {
    time_t start, end;
    std::vector<std::string> removed;  // keys named after their stamps
};

TEST_F(OpenVaultTest, PruneRemovesWhatTheRuleSelectsAndAlwaysJournals) {
    const std::vector<std::pair<std::string, time_t>> stamped = {
        {"-5", -5},     {"-1", -1},       {"0", 0},         {"1", 1},
        {"50", 50},     {"100", 100},     {"101", 101},     {"1000", 1000},
        {"2000", 2000}, {"max", INT_MAX}, {"min", INT_MIN},
    };
    const PruneCase cases[] = {
        // Both bounds open: everything but the permanent entry.
        {0, 0, {"-5", "-1", "1", "50", "100", "101", "1000", "2000", "max", "min"}},
        // Only an end: below it, negative stamps included; the end is exclusive.
        {0, 1000, {"-5", "-1", "1", "50", "100", "101", "min"}},
        // Only a start: above it, exclusive.
        {1000, 0, {"2000", "max"}},
        {100, 1000, {"101"}},
        {99, 101, {"100"}},
        {100, 101, {}},
        // No stamp lies between: nothing goes, but the record is still written.
        {100, 50, {}},
        {-2, 2, {"-1", "1"}},
        {-1, 0, {"1", "50", "100", "101", "1000", "2000", "max"}},
        {0, -1, {"-5", "min"}},
        {INT_MIN, INT_MAX, {"-5", "-1", "1", "50", "100", "101", "1000", "2000"}},
    };
    for (const PruneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "Prune(" << c.start << ", " << c.end << ")");
        vault->Clear();
        for (const auto& s : stamped) {
            vault->SetValue(s.first.c_str(), "v", s.second);
        }
        size_t before = JournalBytes().size();

        EXPECT_EQ(vault->Prune(c.start, c.end), c.removed.size());

        Entries expected;
        for (const auto& s : stamped) {
            if (std::find(c.removed.begin(), c.removed.end(), s.first) == c.removed.end()) {
                expected[s.first] = {"v", s.second};
            }
        }
        EXPECT_EQ(Snapshot(*vault), expected);
        EXPECT_EQ(vault->Items(), expected.size());
        EXPECT_EQ(Hex(JournalBytes().substr(before)), Hex(rec::Prune(c.start, c.end)));
    }
}

// The record carries the stamp the entry ends with, so that a replay brings
// back what the vault held.
TEST_F(OpenVaultTest, TouchOfAnAbsentKeyJournalsAnInsertWithTheStampItSets) {
    vault->Touch("k", 777);

    EXPECT_EQ(Snapshot(*vault), (Entries{{"k", {"", 777}}}));
    EXPECT_EQ(Hex(JournalBytes()), Hex(rec::Insert("k", "", 777)));
}

// Write and Fsync promise that nothing a change returned from is lost: there a
// touch is journaled when it is made, as an insert of the entry's value with
// its new stamp. The other modes keep it for the next prune or Close.
TEST_F(OpenVaultTest, TouchOfAPresentKeyIsJournaledAtOnceOnlyWhereTheModeAsks) {
    struct Case {
        JournalSync sync;
        bool atOnce;
    } const cases[] = {{JournalSync_Buffered, false},
                       {JournalSync_Interval, false},
                       {JournalSync_Write, true},
                       {JournalSync_Fsync, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(JournalSyncName(c.sync));
        vault->SetJournalSync(c.sync);
        vault->SetValue("k", "val", 5);
        std::string before = JournalBytes();

        vault->Touch("k", 9);

        EXPECT_EQ(Snapshot(*vault), (Entries{{"k", {"val", 9}}}));
        EXPECT_EQ(Hex(JournalBytes()), Hex(before + (c.atOnce ? rec::Insert("k", "val", 9) : "")));
    }
}

TEST_F(OpenVaultTest, BufferedTouchOfAPresentKeyChangesOnlyTheStampAndJournalsNothing) {
    vault->SetJournalSync(JournalSync_Buffered);
    vault->SetValue("k", "val", 5);
    std::string before = JournalBytes();

    vault->Touch("k", 0);

    EXPECT_EQ(Snapshot(*vault), (Entries{{"k", {"val", 0}}}));
    EXPECT_EQ(Hex(JournalBytes()), Hex(before));
}

// Buffered: each prune is preceded by the stamps touched since the last one,
// whether a key was touched once or again and again, and a key that a prune
// wrote out is remembered anew by its next touch; so is a key removed and set
// again after it was touched (which the prune writes out as it is now).
TEST_F(OpenVaultTest, BufferedTouchedStampsReachTheJournalBeforeEveryPrune) {
    vault->SetJournalSync(JournalSync_Buffered);
    // The two records in either order (the touched keys' order), then the prune.
    auto eitherOrder = [](const std::string& a, const std::string& b) {
        return std::vector<std::string>{a + b + rec::Prune(1, 2), b + a + rec::Prune(1, 2)};
    };
    auto prune = [this]() {
        size_t before = JournalBytes().size();
        vault->Prune(1, 2);
        return JournalBytes().substr(before);
    };
    vault->SetValue("k", "v", 5);
    vault->SetValue("gone", "g", 5);
    vault->Touch("k", 10);
    vault->Touch("k", 11);
    vault->Touch("gone", 12);
    vault->Remove("gone");
    vault->SetValue("gone", "again", 13);
    EXPECT_THAT(eitherOrder(rec::Insert("k", "v", 11), rec::Insert("gone", "again", 13)),
                ::testing::Contains(prune()));

    vault->Touch("k", 20);
    vault->Touch("k", 21);
    vault->Touch("gone", 22);
    EXPECT_THAT(eitherOrder(rec::Insert("k", "v", 21), rec::Insert("gone", "again", 22)),
                ::testing::Contains(prune()));

    EXPECT_EQ(Hex(prune()), Hex(rec::Prune(1, 2))) << "nothing was touched since";
}

// The new entry makes the table grow; the requested stamp must land on the
// entry where it lives after the move.
TEST_F(OpenVaultTest, TouchThatGrowsTheTableStampsTheNewEntry) {
    Entries expected;
    // 13 of 16 slots used: the next new entry doubles the table.
    for (int n = 0; n < 13; n++) {
        std::string key = "key" + std::to_string(n);
        vault->SetValue(key.c_str(), "x", n + 1);
        expected[key] = {"x", n + 1};
    }
    uint32_t capacity = vault->Entries().table().capacity();
    vault->Touch("new", 4242);
    expected["new"] = {"", 4242};

    EXPECT_GT(vault->Entries().table().capacity(), capacity);
    EXPECT_EQ(Snapshot(*vault), expected);
}

TEST_F(OpenVaultTest, TwoArgumentSetValueStampsEntryAndRecordWithTheClock) {
    time_t t0 = time(nullptr);
    vault->SetValue("k", "v");
    time_t t1 = time(nullptr);

    time_t stamp = -7;
    char buffer[8];
    ASSERT_TRUE(vault->GetValue("k", stamp, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "v");
    EXPECT_GE(stamp, t0);
    EXPECT_LE(stamp, t1);
    // One clock reading for both: a replay gives back the entry's stamp.
    EXPECT_EQ(Hex(JournalBytes()), Hex(rec::Insert("k", "v", stamp)));
}

TEST_F(OpenVaultTest, SetValueOfAnExistingKeyReplacesValueAndStamp) {
    vault->SetValue("k", "old", 1);
    vault->SetValue("other", "o", 2);
    vault->SetValue("k", "new", 3);

    EXPECT_EQ(vault->Items(), 2u);
    EXPECT_EQ(Snapshot(*vault), (Entries{{"k", {"new", 3}}, {"other", {"o", 2}}}));
    EXPECT_EQ(Hex(JournalBytes()), Hex(rec::Insert("k", "old", 1) + rec::Insert("other", "o", 2) +
                                       rec::Insert("k", "new", 3)));
}

TEST_F(OpenVaultTest, EmptyAndNullValuesReadAsEmpty) {
    vault->SetValue("e", "", 11);
    vault->SetValue("n", nullptr, 12);

    for (const char* key : {"e", "n"}) {
        SCOPED_TRACE(key);
        time_t stamp = 0;
        char buffer[4] = "XXX";
        EXPECT_TRUE(vault->GetValue(key, stamp, buffer, sizeof(buffer)));
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(stamp, key[0] == 'e' ? 11 : 12);
        EXPECT_STREQ(vault->GetValue(key), "");
    }
    EXPECT_EQ(Hex(JournalBytes()), Hex(rec::Insert("e", "", 11) + rec::Insert("n", "", 12)));
}

struct GetCase {
    const char* key;
    size_t len;
    bool found;
    const char* buffer;  // null: the buffer must be untouched
    time_t stamp;        // what `stamp` holds afterwards
};

TEST_F(OpenVaultTest, GetValueCopiesAtMostLenMinusOneBytes) {
    vault->SetValue("ten", "0123456789", 42);
    const GetCase cases[] = {
        {"ten", 0, true, nullptr, 42},       {"ten", 1, true, "", 42},
        {"ten", 5, true, "0123", 42},        {"ten", 10, true, "012345678", 42},
        {"ten", 11, true, "0123456789", 42}, {"ten", 64, true, "0123456789", 42},
        {"absent", 0, false, nullptr, -3},   {"absent", 1, false, "", -3},
        {"absent", 64, false, "", -3},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " len " << c.len);
        char buffer[64];
        memset(buffer, 'X', sizeof(buffer));
        time_t stamp = -3;
        EXPECT_EQ(vault->GetValue(c.key, stamp, buffer, c.len), c.found);
        EXPECT_EQ(stamp, c.stamp);
        if (c.buffer) {
            EXPECT_STREQ(buffer, c.buffer);
        } else {
            EXPECT_EQ(buffer[0], 'X');
        }
        // Nothing is written past the bound.
        EXPECT_EQ(buffer[c.len < 11 ? c.len : 11], 'X');
    }
    EXPECT_STREQ(vault->GetValue("ten"), "0123456789");
    EXPECT_STREQ(vault->GetValue("absent"), "");
}

TEST_F(OpenVaultTest, TheEmptyKeyIsAKeyLikeAnyOther) {
    // Buffered, so that the touch writes no record of its own.
    vault->SetJournalSync(JournalSync_Buffered);
    vault->SetValue("", "blank", 9);
    time_t stamp = 0;
    char buffer[16];
    ASSERT_TRUE(vault->GetValue("", stamp, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "blank");
    EXPECT_EQ(stamp, 9);

    vault->Touch("", 10);
    EXPECT_EQ(Snapshot(*vault), (Entries{{"", {"blank", 10}}}));
    vault->Remove("");
    EXPECT_EQ(vault->Items(), 0u);
    EXPECT_FALSE(vault->GetValue("", stamp, buffer, sizeof(buffer)));

    EXPECT_EQ(Hex(JournalBytes()), Hex(rec::Insert("", "blank", 9) + rec::Remove("")));
}

TEST_F(OpenVaultTest, RemoveOfAnAbsentKeyIsJournaledAndChangesNothing) {
    vault->SetValue("a", "1", 1);
    vault->Remove("b");
    EXPECT_EQ(Snapshot(*vault), (Entries{{"a", {"1", 1}}}));
    EXPECT_EQ(Hex(JournalBytes()), Hex(rec::Insert("a", "1", 1) + rec::Remove("b")));
}

TEST_F(OpenVaultTest, ClearEmptiesTheVaultAndKeepsTheCapacity) {
    for (int n = 0; n < 40; n++) {
        vault->SetValue(("k" + std::to_string(n)).c_str(), "v", 1);
    }
    vault->Remove("k3");
    uint32_t capacity = vault->Entries().table().capacity();
    size_t before = JournalBytes().size();

    vault->Clear();

    EXPECT_EQ(vault->Items(), 0u);
    EXPECT_EQ(vault->Entries().table().capacity(), capacity);
    EXPECT_EQ(vault->Entries().table().deleted(), 0u);
    EXPECT_STREQ(vault->GetValue("k1"), "");
    EXPECT_EQ(Hex(JournalBytes().substr(before)), "01");
}

// Keys are cut to 255 bytes and values to 65535 in every operation, so what
// memory, journal and file hold agree, and a long key finds its own entry.
TEST_F(OpenVaultTest, OverlongKeysAndValuesAreCutTheSameWayEverywhere) {
    std::string longKey(300, 'k');
    std::string key255(255, 'k');
    std::string longValue(70000, 'v');
    std::string value65535(65535, 'v');

    vault->SetValue(longKey.c_str(), longValue.c_str(), 5);
    EXPECT_EQ(Snapshot(*vault), (Entries{{key255, {value65535, 5}}}));
    EXPECT_EQ(JournalBytes(), rec::Insert(key255, value65535, 5));
    EXPECT_EQ(vault->GetValue(longKey.c_str()), value65535);
    EXPECT_EQ(vault->GetValue(key255.c_str()), value65535);

    vault->Touch(longKey.c_str(), 6);
    EXPECT_EQ(vault->Items(), 1u);
    time_t stamp = 0;
    char buffer[4];
    EXPECT_TRUE(vault->GetValue(longKey.c_str(), stamp, buffer, sizeof(buffer)));
    EXPECT_EQ(stamp, 6);

    vault->Close();
    vault = std::make_unique<Cofrin>(vault_.c_str());
    vault->Open();
    EXPECT_EQ(vault->GetValue(longKey.c_str()), value65535);

    size_t before = JournalBytes().size();
    vault->Remove(longKey.c_str());
    EXPECT_EQ(vault->Items(), 0u);
    EXPECT_EQ(JournalBytes().substr(before), rec::Remove(key255));
}

// The same script on an open vault and on one that was only constructed: the
// entries end up the same, and the unopened one never writes a byte.
TEST_F(VaultDirTest, AVaultThatWasNeverOpenedWorksInMemoryOnly) {
    const std::string saved = file::Header(1) + file::Record("old", "file", 3);
    WriteFile(vault_, saved);
    std::string other = Path("other.vault");
    auto script = [](Cofrin& v) {
        v.SetValue("a", "1", 100);
        v.SetValue("b", nullptr, 200);
        v.SetValue("c", "3", 0);
        v.Touch("a", 150);
        v.Touch("t", 300);  // creates; stamp as asked
        v.Remove("b");
        v.Remove("none");
        EXPECT_EQ(v.Prune(0, 160), 1u);  // a
        v.SetValue("d", "4", 400);
    };
    Entries opened;
    {
        Cofrin v(other.c_str());
        v.Open();
        script(v);
        opened = Snapshot(v);
    }
    Entries expected = {{"c", {"3", 0}}, {"t", {"", 300}}, {"d", {"4", 400}}};
    EXPECT_EQ(opened, expected);

    std::vector<std::string> before = Listing();
    {
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.isValid());
        // Never loaded: the file's entry is not there.
        EXPECT_STREQ(v.GetValue("old"), "");
        script(v);
        EXPECT_EQ(Snapshot(v), expected);
        EXPECT_FALSE(v.Close());
        v.Clear();
        EXPECT_EQ(v.Items(), 0u);
    }
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Hex(ReadFile(vault_)), Hex(saved));
}

// Other modules call the vault through its virtual table by position.
template <typename F>
size_t SlotOf(F f) {
    struct ItaniumMemberPointer {
        uintptr_t ptr;  // 1 + the slot's byte offset, for a virtual function
        ptrdiff_t adj;
    };
    static_assert(sizeof(F) == sizeof(ItaniumMemberPointer), "Itanium ABI member pointer");
    ItaniumMemberPointer m;
    memcpy(&m, &f, sizeof(m));
    return (m.ptr - 1) / sizeof(void*);
}

TEST(IVaultLayout, VirtualSlotsAreInTheirFixedOrder) {
    typedef void (IVault::*Set2)(const char*, const char*);
    typedef void (IVault::*Set3)(const char*, const char*, time_t);
    // Slots 0 and 1 are the two destructors.
    EXPECT_EQ(SlotOf(&IVault::GetValue), 2u);
    EXPECT_EQ(SlotOf(static_cast<Set2>(&IVault::SetValue)), 3u);
    EXPECT_EQ(SlotOf(static_cast<Set3>(&IVault::SetValue)), 4u);
    EXPECT_EQ(SlotOf(&IVault::Prune), 5u);
    EXPECT_EQ(SlotOf(&IVault::Clear), 6u);
    EXPECT_EQ(SlotOf(&IVault::Remove), 7u);
    EXPECT_EQ(SlotOf(&IVault::Items), 8u);
    EXPECT_EQ(SlotOf(&IVault::Touch), 9u);
    EXPECT_EQ(SlotOf(&IVaultMngr::CreateVault), 2u);
}

}  // namespace
}  // namespace vt
