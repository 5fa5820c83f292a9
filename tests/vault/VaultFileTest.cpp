// The vault file, byte for byte: what a save writes, how every kind of file
// loads, and the names of the files that belong to a vault.

#include <algorithm>
#include <memory>
#include <tuple>

#include "FileRescue.h"
#include "VaultFile.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

// What Close writes for the entries `fill` sets on a freshly created vault.
std::string SavedBytes(const std::string& path, const std::function<void(Cofrin&)>& fill) {
    Cofrin v(path.c_str());
    v.Open();
    fill(v);
    v.Close();
    return ReadFile(path);
}

TEST_F(VaultDirTest, AnEmptyVaultIsTheTenByteHeader) {
    EXPECT_EQ(Hex(SavedBytes(vault_, [](Cofrin&) {})), "52 46 4f 63 00 02 00 00 00 00");
}

TEST_F(VaultDirTest, OneEntryIsHeaderThenStampLengthsKeyValue) {
    std::string bytes = SavedBytes(vault_, [](Cofrin& v) { v.SetValue("a", "bc", 0); });
    EXPECT_EQ(Hex(bytes), "52 46 4f 63 00 02 01 00 00 00 00 00 00 00 01 02 00 61 62 63");
}

TEST_F(VaultDirTest, ANegativeStampIsStoredAsTwosComplement) {
    std::string bytes = SavedBytes(vault_, [](Cofrin& v) { v.SetValue("k", "", -1); });
    EXPECT_EQ(Hex(bytes), "52 46 4f 63 00 02 01 00 00 00 ff ff ff ff 01 00 00 6b");
    EXPECT_EQ(Reopened(vault_), (Entries{{"k", {"", -1}}}));
}

struct LoadCase {
    const char* name;
    std::string bytes;  // the file; missing when `exists` is false
    bool exists;
    VaultError result;
    Entries loaded;  // merged over the entry the map held before
};

TEST_F(VaultDirTest, EveryKindOfFileLoadsWithItsResult) {
    using namespace file;
    const std::string r1 = Record("one", "1", 10), r2 = Record("two", "22", -20),
                      r3 = Record("three", "", 0);
    const Entries one = {{"one", {"1", 10}}}, two = {{"one", {"1", 10}}, {"two", {"22", -20}}};
    const std::string garbage = Bytes({0x03, 0xff, 0x00, 0x41});
    const LoadCase cases[] = {
        {"missing", "", false, Vault_NoFile, {}},
        {"empty", "", true, Vault_Read, {}},
        {"three bytes of magic", Magic().substr(0, 3), true, Vault_Read, {}},
        {"magic only", Magic(), true, Vault_Read, {}},
        {"magic and version only", Magic() + Bytes({0x00, 0x02}), true, Vault_Read, {}},
        {"half a count", Magic() + Bytes({0x00, 0x02, 0x01, 0x00}), true, Vault_Read, {}},
        {"bad magic",
         Bytes({0x52, 0x46, 0x4f, 0x64}) + Header(1).substr(4) + r1,
         true,
         Vault_BadFile,
         {}},
        {"four bytes of bad magic", "abcd", true, Vault_BadFile, {}},
        {"version 00 01", Magic() + Bytes({0x00, 0x01}) + Le32(1) + r1, true, Vault_OldFile, {}},
        {"version 02 00", Magic() + Bytes({0x02, 0x00}) + Le32(1) + r1, true, Vault_OldFile, {}},
        {"count 0, garbage after", Header(0) + garbage, true, Vault_Ok, {}},
        {"count -1, records after", Header(-1) + r1 + r2, true, Vault_Ok, {}},
        {"count 3, two records", Header(3) + r1 + r2, true, Vault_Read, two},
        {"count 2, three records", Header(2) + r1 + r2 + r3, true, Vault_Ok, two},
        {"count 2, second record torn in its value", Header(2) + r1 + r2.substr(0, r2.size() - 1),
         true, Vault_Read, one},
        {"count 2, second record torn in its lengths", Header(2) + r1 + r2.substr(0, 6), true,
         Vault_Read, one},
        {"duplicate keys: the later wins",
         Header(2) + Record("d", "first", 1) + Record("d", "second", 2),
         true,
         Vault_Ok,
         {{"d", {"second", 2}}}},
        {"NUL inside a key",
         Header(1) + Record(Bytes({0x61, 0x62, 0x00, 0x63}), "v", 5),
         true,
         Vault_Ok,
         {{"ab", {"v", 5}}}},
        {"NUL inside a value",
         Header(1) + Record("k", Bytes({0x78, 0x00, 0x79}), 5),
         true,
         Vault_Ok,
         {{"k", {"x", 5}}}},
        {"value starting with NUL",
         Header(1) + Record("k", Bytes({0x00, 0x79}), 5),
         true,
         Vault_Ok,
         {{"k", {"", 5}}}},
        {"a record for the key already held",
         Header(1) + Record("held", "new", 8),
         true,
         Vault_Ok,
         {{"held", {"new", 8}}}},
    };
    std::string path = Path("case.vault");
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.exists) {
            WriteFile(path, c.bytes);
        }
        VaultMap map;
        StoreEntry(&map, CharsAndLength("held"), "old", 3, 7);
        Entries expected = {{"held", {"old", 7}}};
        for (const auto& e : c.loaded) {
            expected[e.first] = e.second;
        }

        EXPECT_EQ(ReadVaultFile(path.c_str(), &map), c.result);
        EXPECT_EQ(Snapshot(map), expected);
    }
}

TEST_F(VaultDirTest, LongestKeyAndValueAndEmptyOnesRoundTrip) {
    const std::string key(255, 'K'), value(65535, 'V');
    SavedBytes(vault_, [&](Cofrin& v) {
        v.SetValue(key.c_str(), value.c_str(), 123);
        v.SetValue("", "empty key", 1);
        v.SetValue("empty value", "", 2);
        v.SetValue("long value, short key", value.c_str(), 0);
    });
    EXPECT_EQ(Reopened(vault_), (Entries{{key, {value, 123}},
                                         {"", {"empty key", 1}},
                                         {"empty value", {"", 2}},
                                         {"long value, short key", {value, 0}}}));
}

// Saving what was loaded writes the same header and the same records, in
// whatever order the slots give.
TEST_F(VaultDirTest, LoadSaveLoadKeepsTheSameRecords) {
    Entries written;
    std::string bytes = file::Header(200);
    for (int n = 0; n < 200; n++) {
        std::string key = "key-" + std::to_string(n * 7919 % 1000);
        std::string value(static_cast<size_t>(n % 37), static_cast<char>('a' + n % 26));
        bytes += file::Record(key, value, n * 1000 - 50000);
        written[key] = {value, n * 1000 - 50000};
    }
    WriteFile(vault_, bytes);

    EXPECT_EQ(Reopened(vault_), written);
    std::string saved = ReadFile(vault_);
    EXPECT_EQ(saved.size(), bytes.size());
    EXPECT_EQ(Hex(saved.substr(0, 10)), Hex(bytes.substr(0, 10)));
    bool ok = false;
    EXPECT_EQ(DecodeVaultFile(saved, &ok), written);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Reopened(vault_), written);
}

// A file lists the entries in slot order; a load in that order at a count
// that folds the growing map onto itself (0.6 of a power of two) must leave
// every entry in the slot that adding the records one by one gives it: the
// next save writes the records in that order. Repeated keys and keys cut at
// a NUL merge into entries already loaded.
TEST_F(VaultDirTest, ALoadInSavedOrderTakesTheSlotsAddingEachRecordGives) {
    const int kCount = 19661;  // 0.6 * 2^15
    std::string saved = SavedBytes(vault_, [&](Cofrin& v) {
        for (int n = 0; n < kCount; n++) {
            v.SetValue(("player-" + std::to_string(n)).c_str(), std::to_string(n % 97).c_str(), n);
        }
    });
    fb::VaultFileDecoding decoded = fb::DecodeVaultFileRecords(saved);
    ASSERT_TRUE(decoded.Complete(saved));
    const std::vector<fb::StoredRecord>& records = decoded.records;
    ASSERT_EQ(records.size(), static_cast<size_t>(kCount));

    // Every fifth record again later on, with another value, and a key cut
    // at a NUL that merges with one loaded already.
    std::string bytes;
    int count = 0;
    for (size_t n = 0; n < records.size(); n++) {
        bytes += file::Record(records[n].key, records[n].value, records[n].stamp);
        count++;
        if (n >= 100 && n % 5 == 0) {
            bytes += file::Record(records[n - 100].key, "again", 7);
            count++;
        }
    }
    bytes += file::Record(records[3].key + std::string(1, '\0') + "tail", "cut", 9);
    count++;
    WriteFile(vault_, file::Header(count) + bytes);
    VaultMap loaded, added;
    ASSERT_EQ(ReadVaultFile(vault_.c_str(), &loaded), Vault_Ok);
    for (const fb::StoredRecord& r : fb::DecodeVaultFileRecords(ReadFile(vault_)).records) {
        StoreEntry(&added, CharsAndLength(r.key.c_str()), r.value.c_str(), r.value.size(), r.stamp);
    }
    EXPECT_EQ(loaded.table().capacity(), added.table().capacity());
    auto slots = [](const VaultMap& map) {
        std::vector<std::tuple<std::string, std::string, int32_t>> out;
        for (const fb::SlotEntry& e : fb::LiveSlots(map)) {
            out.emplace_back(e.key, e.value, e.stamp);
        }
        return out;
    };
    EXPECT_TRUE(slots(loaded) == slots(added));
}

// The writer hands records to the stream in runs and writes a record too
// long for a run field by field. Records of every size around the few
// kilobytes a run holds, among many short ones, must come out exactly as
// the layout says, in slot order.
TEST_F(VaultDirTest, RecordsOfEverySizeAreWrittenInSlotOrderByteForByte) {
    Cofrin v(vault_.c_str());
    v.Open();
    int n = 0;
    auto set = [&](const std::string& value) {
        std::string key = "k" + std::to_string(n);
        v.SetValue(key.c_str(), value.c_str(), 1000 + n);
        n++;
    };
    for (size_t length = 0; length < 40; length++) {
        set(std::string(length, 'a'));
    }
    for (size_t length = 4000; length <= 4200; length += 7) {
        set(std::string(length, 'b'));
    }
    for (size_t length = 8150; length <= 8250; length++) {
        set(std::string(length, 'c'));
        set("short");
    }
    for (size_t length = 16370; length <= 16400; length += 3) {
        set(std::string(length, 'd'));
    }
    std::string expected = file::Header(static_cast<int32_t>(v.Items()));
    VaultMap& map = const_cast<VaultMap&>(v.Entries());
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        expected += file::Record(std::string(it->key().chars(), it->key().length()),
                                 std::string(it->value().chars(), it->value().length()), it->stamp);
    }
    v.Close();
    std::string saved = ReadFile(vault_);
    ASSERT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected)
        << "first difference at byte "
        << std::mismatch(saved.begin(), saved.end(), expected.begin()).first - saved.begin();
}

TEST(JournalPath, TheVaultExtensionBecomesTheJournalOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"data/vault/scores.vault", "data/vault/scores.journal"},
        {"data/vault/scores", "data/vault/scores.journal"},
        // Not the extension: these would otherwise share a.journal with
        // a.vault, and my.journal with every vault in x/my.vaults/.
        {"data/vault/a.vault.bak", "data/vault/a.vault.bak.journal"},
        {"x/my.vaults/b.vault", "x/my.vaults/b.journal"},
        {"data/vault/a.vault.vault", "data/vault/a.vault.journal"},
        {"/srv/game.vault/data/vault/a.vault", "/srv/game.vault/data/vault/a.journal"},
        {".vault", ".journal"},
        {"", ".journal"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(JournalPathFor(c.first).chars(), c.second) << c.first;
    }
}

TEST_F(VaultDirTest, ProbeCreatesAMissingFileInAnExistingDirectory) {
    Cofrin v(vault_.c_str());
    EXPECT_TRUE(v.isValid());
    EXPECT_STREQ(v.GetFilename(), vault_.c_str());
    ASSERT_TRUE(Exists(vault_));
    EXPECT_EQ(std::filesystem::file_size(vault_), 0u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.vault"});
}

TEST_F(VaultDirTest, ProbeLeavesAnExistingFileAsItWas) {
    const std::string bytes = file::Header(1) + file::Record("k", "v", 1);
    WriteFile(vault_, bytes);
    Cofrin v(vault_.c_str());
    EXPECT_TRUE(v.isValid());
    EXPECT_EQ(ReadFile(vault_), bytes);
}

TEST_F(VaultDirTest, ProbeOfAnEmptyPathOrAMissingDirectoryIsInvalidAndCreatesNothing) {
    const std::string missingDir = Path("no-such-dir/scores.vault");
    for (const char* path : {static_cast<const char*>(nullptr), "", missingDir.c_str()}) {
        SCOPED_TRACE(path ? path : "(null)");
        Cofrin v(path);
        EXPECT_FALSE(v.isValid());
        EXPECT_STREQ(v.GetFilename(), path ? path : "");
    }
    EXPECT_TRUE(Listing().empty());
}

}  // namespace
}  // namespace vt
