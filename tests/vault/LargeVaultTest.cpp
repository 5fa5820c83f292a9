// A vault of 100000 entries saves and loads whole. The times are recorded as
// test properties, not asserted.

#include <chrono>

#include "VaultTestSupport.h"

namespace vt {
namespace {

// Fills a vault, closes it, then checks the file three ways: by its size, by loading it into a
// second vault, and by decoding its bytes directly.
TEST_F(VaultDirTest, AHundredThousandEntriesRoundTrip) {
    const int kEntries = 100000;
    Entries expected;
    // Starts at the ten bytes that come before the first record; the loop after the close adds
    // each record's share.
    size_t bytes = 10;
    auto clock = [] { return std::chrono::steady_clock::now(); };
    auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };

    auto t0 = clock();
    {
        Cofrin v(vault_.c_str());
        v.Open();
        for (int n = 0; n < kEntries; n++) {
            // The unsigned product wraps, so n = 1 gives "player:427799". Should two n share a
            // key, the later one wins in both the vault and the model, so sizes are compared with
            // expected.size(), not kEntries.
            std::string key = "player:" + std::to_string(n * 2654435761u % 1000003u);
            std::string value = std::to_string(n) + std::string(static_cast<size_t>(n % 64), 'x');
            time_t stamp = n % 10 == 0 ? 0 : 1700000000 + n;
            v.SetValue(key.c_str(), value.c_str(), stamp);
            expected[key] = {value, stamp};
        }
        ASSERT_EQ(v.Items(), expected.size());
        auto t1 = clock();
        EXPECT_TRUE(v.Close());
        RecordProperty("set_ms", ms(t1 - t0));
        RecordProperty("save_ms", ms(clock() - t1));
    }
    for (const auto& e : expected) {
        // Seven fixed bytes per record: "player:0" with value "0" takes 7 + 8 + 1 = 16.
        bytes += 7 + e.first.size() + e.second.first.size();
    }
    EXPECT_EQ(std::filesystem::file_size(vault_), bytes);

    auto t2 = clock();
    Cofrin v(vault_.c_str());
    v.Open();
    RecordProperty("load_ms", ms(clock() - t2));
    EXPECT_EQ(v.Items(), expected.size());
    EXPECT_TRUE(Snapshot(v) == expected) << "the reloaded entries differ";
    v.Close();
    bool ok = false;
    EXPECT_TRUE(DecodeVaultFile(ReadFile(vault_), &ok) == expected);
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vt
