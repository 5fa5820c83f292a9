// The vault's questions against a plain sorted map: random sequences of
// sets, stamped sets, additions, touches, removals, removals by prefix and
// prunes, with finds and tops among them, whose answers must be the model's.
// At checkpoints a copy of the vault file and the journal, as a crash would
// leave them, and the vault closed and reopened must both hold the model's
// entries. Vaults grow past the size at which their blocks move to an arena
// of their own, so both ways of walking them are compared.

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "VaultTestSupport.h"

namespace {

using vt::Entries;

class QueryModelTest : public vt::VaultDirTest {
protected:
    // A key from a small space of prefixes, so that prefixes match many keys,
    // few, or none.
    std::string RandomKey() {
        static const char* const kHeads[] = {"a", "ab", "b:", "ban:", "z", "ab:c", ""};
        std::string k = kHeads[rng_() % 7];
        k += std::to_string(rng_() % keySpace_);
        return k;
    }
    std::string RandomPrefix() {
        std::string k = RandomKey();
        return k.substr(0, rng_() % (k.size() + 1));
    }
    std::string RandomValue() {
        switch (rng_() % 5) {
            case 0:
                // Now and then a value whose block is of a middle size or
                // larger than the arena's slabs take.
                return rng_() % 6 == 0 ? std::string(50 + rng_() % 1500, 'v') : "";
            case 1:
                return "x" + std::to_string(rng_() % 100);
            default:
                return std::to_string(static_cast<int>(rng_() % 2001) - 1000);
        }
    }
    int32_t RandomStamp() { return rng_() % 4 == 0 ? 0 : static_cast<int32_t>(rng_() % 1000); }

    static long AsInteger(const std::string& value) { return strtol(value.c_str(), nullptr, 10); }
    static bool Starts(const std::string& key, const std::string& prefix) {
        return key.compare(0, prefix.size(), prefix) == 0;
    }

    std::vector<std::string> ModelFind(const std::string& prefix) const {
        std::vector<std::string> keys;
        for (auto it = model_.lower_bound(prefix); it != model_.end() && Starts(it->first, prefix);
             ++it) {
            keys.push_back(it->first);
        }
        return keys;
    }
    std::vector<std::string> ModelTop(size_t count, bool ascending,
                                      const std::string& prefix) const {
        std::vector<std::pair<long, std::string>> ranked;
        for (const auto& e : model_) {
            if (Starts(e.first, prefix)) {
                long v = AsInteger(e.second.first);
                ranked.push_back({ascending ? v : -v, e.first});
            }
        }
        // -v cannot overflow: the values stay far from LONG_MIN here.
        std::sort(ranked.begin(), ranked.end());
        std::vector<std::string> keys;
        for (size_t n = 0; n < ranked.size() && n < count; n++) {
            keys.push_back(ranked[n].second);
        }
        return keys;
    }
    static std::vector<std::string> Keys(const KeyList& list) {
        std::vector<std::string> keys;
        for (size_t n = 0; n < list.size(); n++) {
            keys.emplace_back(list.at(n).chars(), list.at(n).length());
        }
        return keys;
    }

    // One random change or question; false when a question's answer differs.
    void Step(Cofrin& v) {
        unsigned op = rng_() % 100;
        if (op < 30) {
            std::string k = RandomKey(), val = RandomValue();
            int32_t stamp = RandomStamp();
            v.SetValue(k.c_str(), val.c_str(), stamp);
            model_[k] = {val, stamp};
        } else if (op < 45) {
            std::string k = RandomKey();
            long delta = static_cast<long>(rng_() % 201) - 100;
            auto it = model_.find(k);
            long before = it == model_.end() ? 0 : AsInteger(it->second.first);
            time_t t0 = time(nullptr);
            long sum = v.Add(k.c_str(), delta);
            ASSERT_EQ(sum, before + delta) << k;
            BlockString value("", 0);
            time_t stamp = 0;
            ASSERT_TRUE(v.GetEntry(k.c_str(), k.size(), &value, &stamp));
            ASSERT_GE(stamp, t0);
            ASSERT_LE(stamp, time(nullptr));
            model_[k] = {std::to_string(sum), static_cast<int32_t>(stamp)};
        } else if (op < 53) {
            std::string k = RandomKey();
            v.Remove(k.c_str());
            model_.erase(k);
        } else if (op < 58) {
            std::string k = RandomKey();
            int32_t stamp = RandomStamp();
            v.Touch(k.c_str(), stamp);
            auto it = model_.find(k);
            if (it == model_.end()) {
                model_[k] = {"", stamp};
            } else {
                it->second.second = stamp;
            }
        } else if (op < 61) {
            std::string p = RandomPrefix();
            if (p.size() < 3) {
                return;  // keeps most of the vault for the questions
            }
            std::vector<std::string> gone = ModelFind(p);
            ASSERT_EQ(v.RemovePrefix(p.c_str()), gone.size()) << p;
            for (const std::string& k : gone) {
                model_.erase(k);
            }
        } else if (op < 62) {
            int32_t start = static_cast<int32_t>(rng_() % 1000);
            int32_t end = start + static_cast<int32_t>(rng_() % 30);
            size_t removed = 0;
            for (auto it = model_.begin(); it != model_.end();) {
                if (PruneSelects(it->second.second, start, end)) {
                    it = model_.erase(it);
                    removed++;
                } else {
                    ++it;
                }
            }
            ASSERT_EQ(v.Prune(start, end), removed);
        } else if (op < 81) {
            std::string p = rng_() % 10 == 0 ? "" : RandomPrefix();
            if (p.empty() && model_.size() > 2000) {
                p = "ab:c1";
            }
            KeyList found;
            v.FindKeys(p.c_str(), &found);
            ASSERT_EQ(Keys(found), ModelFind(p)) << "prefix \"" << p << "\"";
        } else {
            size_t count = rng_() % 25;
            bool ascending = rng_() % 2;
            std::string p = rng_() % 3 == 0 ? "" : RandomPrefix();
            KeyList found;
            v.TopKeys(count, ascending, p.c_str(), &found);
            ASSERT_EQ(Keys(found), ModelTop(count, ascending, p))
                << count << (ascending ? " ascending" : "") << " prefix \"" << p << "\"";
        }
        ASSERT_EQ(v.Items(), model_.size());
    }

    // The vault file and the journal as they are now, copied to a directory
    // of their own and opened there: what a crash now would bring back.
    Entries AfterACrashNow() {
        std::filesystem::path copy = std::filesystem::path(dir_) / "crashed";
        std::filesystem::remove_all(copy);
        std::filesystem::create_directory(copy);
        for (const std::string& f : {vault_, journal_}) {
            if (std::filesystem::exists(f)) {
                std::filesystem::copy_file(f, copy / std::filesystem::path(f).filename());
            }
        }
        return vt::Reopened((copy / "scores.vault").string());
    }

    std::mt19937 rng_;
    size_t keySpace_ = 0;
    Entries model_;
};

TEST_F(QueryModelTest, RandomQueriesAnswerAsASortedMapAndEveryFileReplaysToTheModel) {
    struct Run {
        uint32_t seed;
        size_t keySpace;  // per prefix: the vault holds up to 7 times as many
        size_t fill;      // sets before the random steps
        int steps;
        bool arena;  // whether the vault's blocks are in an arena at the end
    };
    // Small vaults walk through their slots; the large ones pass the size at
    // which their blocks move to an arena during the fill.
    const Run runs[] = {{1, 40, 0, 3000, false},
                        {2, 400, 0, 3000, false},
                        {3, 1500, 6000, 2000, true},
                        {4, 1200, 9000, 1500, true}};
    for (const Run& r : runs) {
        SCOPED_TRACE("seed " + std::to_string(r.seed));
        std::filesystem::remove(vault_);
        std::filesystem::remove(journal_);
        rng_.seed(r.seed);
        keySpace_ = r.keySpace;
        model_.clear();
        {
            Cofrin v(vault_.c_str());
            // Every record reaches the file as its change returns, touches
            // too, so a copy taken at any moment holds them all.
            v.SetJournalSync(JournalSync_Write);
            ASSERT_TRUE(v.Open());
            for (size_t n = 0; n < r.fill; n++) {
                std::string k = RandomKey(), val = RandomValue();
                v.SetValue(k.c_str(), val.c_str(), 0);
                model_[k] = {val, 0};
            }
            for (int n = 1; n <= r.steps; n++) {
                ASSERT_NO_FATAL_FAILURE(Step(v)) << "step " << n;
                if (n % 500 == 0) {
                    ASSERT_EQ(AfterACrashNow(), model_) << "step " << n;
                }
            }
            EXPECT_EQ(vt::Snapshot(v), model_);
            EXPECT_EQ(v.Entries().arena() != nullptr, r.arena) << v.Items() << " entries";
        }
        EXPECT_EQ(vt::Reopened(vault_), model_);
    }
}

}  // namespace
