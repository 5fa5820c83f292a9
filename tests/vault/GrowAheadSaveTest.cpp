// A vault whose map is building its doubled table (HashTable.h's growth
// ahead) saves the bytes that the same vault doubling at once saves: during
// a build, after it, and across closes and loads; the server frames that do
// a build's work change none of them, and a closed vault's map is no frame's
// work. Growth ahead starts at the smallest tables here, so that builds run
// at the sizes of a test.
#include <random>
#include <string>

#include "GrowthFrames.h"
#include "ServerFrame.h"
#include "VaultTestSupport.h"

namespace vt {
namespace {

// Makes what `make` makes under `setting`, then puts the default back.
template <typename Make>
auto MadeWith(GrowAheadSetting setting, Make make) {
    GrowAheadSetting before = g_GrowAheadDefault;
    g_GrowAheadDefault = setting;
    auto made = make();
    g_GrowAheadDefault = before;
    return made;
}

const GrowAheadSetting kEarly = {16, 2};
const GrowAheadSetting kNever = {kGrowAheadNever, 4};

std::string KeyNumbered(uint32_t n) {
    return "STEAM_0:" + std::to_string(n % 2) + ":" + std::to_string(n * 7919u);
}

class GrowAheadSaveTest : public VaultDirTest {};

TEST_F(GrowAheadSaveTest, AMapSavedDuringABuildWritesTheBytesOfOneThatDoublesAtOnce) {
    std::unique_ptr<VaultMap> ahead = MadeWith(kEarly, [] { return std::make_unique<VaultMap>(); });
    std::unique_ptr<VaultMap> atOnce =
        MadeWith(kNever, [] { return std::make_unique<VaultMap>(); });
    std::mt19937 rng(5);
    const std::string a = Path("ahead.vault"), b = Path("at-once.vault");
    int savesDuringBuilds = 0, saves = 0;
    for (int step = 0; step < 12000; step++) {
        uint32_t op = rng() % 100;
        // The key pool widens in phases, so that the map grows and refills
        // its tombstones.
        uint32_t width = step / 3000 % 2 ? 6000 : 1500;
        std::string key = KeyNumbered(rng() % width);
        CharsAndLength k(key.c_str());
        if (op < 70) {
            std::string value = std::to_string(rng() % 100000);
            time_t stamp = static_cast<time_t>(rng() % 50);
            StoreEntry(ahead.get(), k, value.c_str(), value.size(), stamp);
            StoreEntry(atOnce.get(), k, value.c_str(), value.size(), stamp);
        } else if (op < 95) {
            EXPECT_EQ(ahead->remove(k), atOnce->remove(k));
        } else if (op < 99) {
            time_t from = static_cast<time_t>(rng() % 50);
            EXPECT_EQ(PruneMap(ahead.get(), from, from + 5),
                      PruneMap(atOnce.get(), from, from + 5));
        } else {
            ahead->growAhead(rng() % 500);
        }
        if (step % 97 == 0) {
            savesDuringBuilds += ahead->table().growingAhead();
            saves++;
            ASSERT_TRUE(WriteVaultFile(a.c_str(), *ahead, Save_NoSync));
            ASSERT_TRUE(WriteVaultFile(b.c_str(), *atOnce, Save_NoSync));
            ASSERT_EQ(Hex(ReadFile(a)), Hex(ReadFile(b))) << "save at step " << step;
        }
    }
    EXPECT_GT(savesDuringBuilds, saves / 10);
}

TEST_F(GrowAheadSaveTest, FramesCloseAndReopenKeepTheBytesAndAClosedVaultIsNoFramesWork) {
    ASSERT_TRUE(AddFrameWork(GrowMapsAhead));
    const std::string a = Path("ahead.vault"), b = Path("at-once.vault");
    std::unique_ptr<Cofrin> ahead =
        MadeWith(kEarly, [&] { return std::make_unique<Cofrin>(a.c_str()); });
    std::unique_ptr<Cofrin> atOnce =
        MadeWith(kNever, [&] { return std::make_unique<Cofrin>(b.c_str()); });
    std::mt19937 rng(9);
    int closesDuringBuilds = 0, framesWithWork = 0;
    for (int round = 0; round < 8; round++) {
        // Each reopen loads through the loader, which grows at once; the
        // new map takes the setting it was made with.
        ASSERT_TRUE(ahead->Open());
        ASSERT_TRUE(atOnce->Open());
        for (int step = 0; step < 1500; step++) {
            std::string key = KeyNumbered(rng() % 5000);
            if (rng() % 4 != 0) {
                std::string value = std::to_string(rng());
                ahead->SetValue(key.c_str(), value.c_str(), 7);
                atOnce->SetValue(key.c_str(), value.c_str(), 7);
            } else {
                ahead->Remove(key.c_str());
                atOnce->Remove(key.c_str());
            }
            if (rng() % 8 == 0) {
                framesWithWork += GrowingVaults() > 0;
                RunServerFrame();
            }
        }
        closesDuringBuilds += ahead->Entries().table().growingAhead();
        ASSERT_TRUE(ahead->Close());
        ASSERT_TRUE(atOnce->Close());
        EXPECT_EQ(GrowingVaults(), 0) << "a closed vault stays in the frames' list";
        ASSERT_EQ(Hex(ReadFile(a)), Hex(ReadFile(b))) << "round " << round;
    }
    RemoveFrameWork(GrowMapsAhead);
    EXPECT_GT(framesWithWork, 0);
    EXPECT_GT(closesDuringBuilds, 0) << "no close came during a build";
}

}  // namespace
}  // namespace vt
