// Files that load, but otherwise than they stand: the loader takes what it
// always took, and the vault keeps the file aside, byte for byte, before the
// first save replaces it. A file that loads as it stands is not copied.

#include "VaultFile.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

// One file image with the outcome its load must have. The anomalies are bit flags, joined with |
// when a file shows more than one.
struct AnomalyCase {
    const char* name;
    std::string bytes;
    Entries loaded;  // what the load takes, as it always has
    uint32_t anomalies;
};

// Each file is built by hand from a header, whose count may be false, and records. With a count of
// 1 before a and b, only a loads and b's bytes count as bytes after. Strings holding a NUL need
// their length given, or they would end at it, and "12\0" stands apart from "34" because \034
// would be read as a single octal escape. A key with a NUL is reported as merging even when no
// other key shares its start: "x\0y" alone loads as "x".
std::vector<AnomalyCase> Cases() {
    const std::string a = file::Record("a", "1", 1), b = file::Record("b", "2", 2);
    return {
        {"clean", file::Header(2) + a + b, {{"a", {"1", 1}}, {"b", {"2", 2}}}, VaultAnomaly_None},
        {"empty vault", file::Header(0), {}, VaultAnomaly_None},
        {"count below the records present",
         file::Header(1) + a + b,
         {{"a", {"1", 1}}},
         VaultAnomaly_BytesAfter},
        {"count 0 before records", file::Header(0) + a, {}, VaultAnomaly_BytesAfter},
        {"negative count", file::Header(-1), {}, VaultAnomaly_NegativeCount},
        {"negative count before records",
         file::Header(-2) + a,
         {},
         VaultAnomaly_NegativeCount | VaultAnomaly_BytesAfter},
        {"high bit of the count",
         file::Header(INT32_MIN) + a + b,
         {},
         VaultAnomaly_NegativeCount | VaultAnomaly_BytesAfter},
        {"one byte after the last record",
         file::Header(1) + a + "z",
         {{"a", {"1", 1}}},
         VaultAnomaly_BytesAfter},
        {"a key repeated",
         file::Header(2) + file::Record("k", "first", 1) + file::Record("k", "second", 2),
         {{"k", {"second", 2}}},
         VaultAnomaly_KeysMerge},
        {"keys that merge at a NUL",
         file::Header(2) + file::Record("ab", "1", 1) +
             file::Record(std::string("ab\0c", 4), "2", 2),
         {{"ab", {"2", 2}}},
         VaultAnomaly_KeysMerge},
        {"a key with a NUL alone",
         file::Header(1) + file::Record(std::string("x\0y", 3), "1", 1),
         {{"x", {"1", 1}}},
         VaultAnomaly_KeysMerge},
        {"a value with a NUL",
         file::Header(1) + file::Record("v",
                                        std::string("12\0"
                                                    "34",
                                                    5),
                                        1),
         {{"v", {"12", 1}}},
         VaultAnomaly_ValueCut},
    };
}

class LoadAnomalyTest : public VaultDirTest {
protected:
    // Finds the kept copies by the ".bad-" in their names and returns full paths, so that a test
    // can read them directly.
    std::vector<std::string> Copies() const {
        std::vector<std::string> copies;
        for (const std::string& name : Listing()) {
            if (name.find(".bad-") != std::string::npos) {
                copies.push_back(Path(name));
            }
        }
        return copies;
    }
};

TEST_F(LoadAnomalyTest, TheLoaderTellsEachAnomalyAndLoadsWhatItAlwaysLoaded) {
    for (const AnomalyCase& c : Cases()) {
        WriteFile(vault_, c.bytes);
        VaultMap map;
        // A value no case expects, so the clean files also prove that the loader sets the result
        // rather than leaving it alone.
        uint32_t anomalies = 12345;
        EXPECT_EQ(ReadVaultFile(vault_.c_str(), &map, &anomalies), Vault_Ok) << c.name;
        EXPECT_EQ(anomalies, c.anomalies) << c.name;
        EXPECT_EQ(Snapshot(map), c.loaded) << c.name;
        // The caller may leave out the anomaly result; the entries taken must be the same.
        VaultMap plain;
        EXPECT_EQ(ReadVaultFile(vault_.c_str(), &plain), Vault_Ok) << c.name;
        EXPECT_EQ(Snapshot(plain), c.loaded) << c.name;
    }
}

TEST_F(LoadAnomalyTest, EachAnomalousFileIsKeptByteForByteBeforeTheFirstSave) {
    for (const AnomalyCase& c : Cases()) {
        // Starts each case from an empty directory, since a copy or journal left by the previous
        // case would change the count or the load.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        WriteFile(vault_, c.bytes);
        Cofrin v(vault_.c_str());
        ASSERT_TRUE(v.Open()) << c.name;
        EXPECT_EQ(Snapshot(v), c.loaded) << c.name;
        // Kept at open, before anything could replace the file.
        std::vector<std::string> copies = Copies();
        // Fatal on a mismatch, so that copies[0] below is read only when it is the one copy
        // expected.
        ASSERT_EQ(copies.size(), c.anomalies == VaultAnomaly_None ? 0u : 1u) << c.name;
        if (!copies.empty()) {
            EXPECT_EQ(ReadFile(copies[0]), c.bytes) << c.name;
        }
        v.Close();
        bool ok;
        // By now the file holds just what was loaded: the case with a count of 1 before a and b
        // has become a complete file with a alone.
        EXPECT_EQ(DecodeVaultFile(ReadFile(vault_), &ok), c.loaded) << c.name;
        EXPECT_TRUE(ok) << c.name;
        // The saved file is clean: the next open keeps nothing more.
        Reopened(vault_);
        // Compared with the earlier count, not with zero, because the first copy stays in the
        // directory.
        EXPECT_EQ(Copies().size(), copies.size()) << c.name;
    }
}

}  // namespace
}  // namespace vt
