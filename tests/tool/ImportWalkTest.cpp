// An import of a vault's JSON dump stores the records in the order the
// vault saved them, its slot order. Stored one by one into a map that
// starts small and doubles, at a count between half and three quarters of a
// power of two, that order makes every walk pass the run the records before
// it packed: an import quadratic in its count. Through the map's loader the
// walks stay a few slots a record, and every record still takes the slot
// storing it alone gives it, so the file written is the same.
//
// Built apart from the other tests, with the walk count compiled into every
// file that fills a map (stringhashmap.h: COFRIN_COUNT_MAP_WALKS); the
// dumps come from the tool itself.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DumpJsonReader.h"
#include "FileBytes.h"
#include "MapEntries.h"
#include "MapFill.h"
#include "TempDirTest.h"

uint64_t g_MapWalkedSlots = 0;

namespace {

// 0.6 * 2^17: thirteen doublings from the smallest table, and a saved order
// that folds it.
const int kCount = 78643;
// What the loader may walk per record; a plain import of this order walks
// hundreds.
const uint64_t kSlotsPerRecord = 16;

class ImportWalkTest : public TempDirTest {
protected:
    // A JSON dump of a vault file that the tool saved, holding the entries
    // numbered [from, to) with values tagged `tag`: `import` writes the
    // vault in slot order, and `dump` lists it in file order.
    std::string SavedDump(int from, int to, const std::string& tag) {
        std::string json = "{\"entries\": [";
        for (int n = from; n < to; n++) {
            json += std::string(n > from ? "," : "") +
                    "{\"key\": \"STEAM_0:1:" + std::to_string(n * 7919) + "\", \"value\": \"" +
                    tag + std::to_string(n) + "\", \"stamp\": " + std::to_string(n) + "}";
        }
        json += "]}";
        std::string name = Path(tag);
        fb::WriteFile(name + ".in.json", json);
        std::string tool = COFRIN_VAULT_BINARY;
        std::string command = "'" + tool + "' import '" + name + ".vault' '" + name +
                              ".in.json' >/dev/null && '" + tool + "' dump '" + name +
                              ".vault' --format json > '" + name + ".json'";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        return fb::ReadFile(name + ".json");
    }
};

// Stores the dump's records one by one, without the loader: the walks the
// import made before.
void StorePlainly(const std::string& dump, VaultMap* map) {
    std::string error;
    ASSERT_TRUE(ReadDumpJson(
        dump,
        [map](DumpEntry& e) {
            StoreEntry(map, CharsAndLength(e.key.data(), e.key.size()), e.value.data(),
                       e.value.size(), e.stamp);
        },
        &error))
        << error;
}

// The walks of storing a dump into `map` as the import does.
uint64_t ImportWalks(const std::string& dump, VaultMap* map, size_t* read) {
    std::string error;
    g_MapWalkedSlots = 0;
    EXPECT_TRUE(StoreDumpJson(dump, map, read, &error)) << error;
    return g_MapWalkedSlots;
}

TEST_F(ImportWalkTest, ADumpInSavedOrderImportsInAFewWalkedSlotsARecordToTheSameSlots) {
    std::string dump = SavedDump(0, kCount, "a");
    VaultMap plain, imported;
    g_MapWalkedSlots = 0;
    StorePlainly(dump, &plain);
    EXPECT_GT(g_MapWalkedSlots, 100u * kCount) << "the saved order no longer folds the table";
    size_t read = 0;
    EXPECT_LE(ImportWalks(dump, &imported, &read), kSlotsPerRecord * kCount);
    EXPECT_EQ(read, static_cast<size_t>(kCount));
    EXPECT_EQ(imported.table().capacity(), plain.table().capacity());
    EXPECT_TRUE(fb::LiveSlots(imported) == fb::LiveSlots(plain));
}

// import --merge: the map holds a loaded vault, a sixteenth the size of the
// one whose dump comes in, which shares half its keys with it; the
// dump's order folds the map as it grows, and the shared keys are found
// through the loader and given the dump's values.
TEST_F(ImportWalkTest, AMergeInSavedOrderFindsTheKeysThereAndWalksAFewSlotsARecord) {
    std::string loaded = SavedDump(0, kCount / 16, "a");
    std::string merged = SavedDump(kCount / 32, kCount / 32 + kCount, "b");
    VaultMap plain, imported;
    StorePlainly(loaded, &plain);
    g_MapWalkedSlots = 0;
    StorePlainly(merged, &plain);
    EXPECT_GT(g_MapWalkedSlots, 100u * kCount) << "the saved order no longer folds the table";
    size_t read = 0;
    ImportWalks(loaded, &imported, &read);
    read = 0;
    EXPECT_LE(ImportWalks(merged, &imported, &read), kSlotsPerRecord * kCount);
    EXPECT_EQ(read, static_cast<size_t>(kCount));
    EXPECT_EQ(imported.elements(), static_cast<size_t>(kCount / 32 + kCount));
    EXPECT_EQ(imported.table().capacity(), plain.table().capacity());
    EXPECT_TRUE(fb::LiveSlots(imported) == fb::LiveSlots(plain));
}

}  // namespace
