// Random operations against std::map as a model: after every step the map
// holds exactly the model's entries and its table is sound. The key pool
// widens and narrows in phases so that the table grows, fills with removed
// slots, is cleared and shrinks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "MapView.h"
#include "VaultMap.h"

using mapview::IterationOrder;
using mapview::KeyOf;
using mapview::SlotOrder;
using mapview::TableIsSound;

namespace {

typedef std::map<std::string, std::pair<std::string, time_t>> Model;

::testing::AssertionResult SameContents(VaultMap& map, const Model& model) {
    Model seen;
    for (VaultMap::iterator it = map.iter(); !it.empty(); it.next()) {
        std::string key = KeyOf(*it);
        std::string value(it->value().chars(), it->value().length());
        if (!seen.emplace(key, std::make_pair(value, it->stamp)).second) {
            return ::testing::AssertionFailure() << "iteration visits '" << key << "' twice";
        }
    }
    if (seen != model) {
        return ::testing::AssertionFailure() << "map holds " << seen.size() << " entries, model "
                                             << model.size() << ", or their contents differ";
    }
    if (map.elements() != model.size()) {
        return ::testing::AssertionFailure() << "elements() is " << map.elements();
    }
    if (IterationOrder(map) != SlotOrder(map)) {
        return ::testing::AssertionFailure() << "iteration is not in slot order";
    }
    return ::testing::AssertionSuccess();
}

class RandomOps {
public:
    explicit RandomOps(uint32_t seed) : rng_(seed) {
        for (const char* special : {"", "abc", "K762(", "$'q'Vf", "\xC3\xA9", "!!!`", "B\"B!"}) {
            pool_.push_back(special);
        }
        for (int n = 0; n < 1000; n++) {
            pool_.push_back("STEAM_0:" + std::to_string(n % 2) + ":" + std::to_string(n * 7919));
        }
    }

    // One random operation on both the map and the model.
    ::testing::AssertionResult step(int n) {
        // Phases of 800 steps alternate a narrow and a wide key pool.
        size_t width = (n / 800) % 2 ? pool_.size() : 40;
        const std::string& key = pool_[pick(width)];
        lastKey_ = key;
        int op = pick(1000);
        if (op < 350) {
            std::string value = std::to_string(pick(100000));
            if (pick(10) == 0) {
                value.clear();
            }
            ArrayInfo info;
            info.value = AString(value.c_str());
            info.stamp = static_cast<time_t>(pick(50));
            if (!map_.replace(key.c_str(), info)) {
                return ::testing::AssertionFailure() << "replace failed";
            }
            model_[key] = std::make_pair(value, info.stamp);
        } else if (op < 500) {
            // Touch: stamp an entry, adding it empty when absent.
            time_t stamp = static_cast<time_t>(pick(50));
            VaultMap::Insert i = map_.findForAdd(key.c_str());
            if (!i.found() && !map_.add(i, key.c_str())) {
                return ::testing::AssertionFailure() << "add failed";
            }
            i->stamp = stamp;
            model_[key].second = stamp;
        } else if (op < 850) {
            bool removed = map_.remove(key.c_str());
            if (removed != (model_.erase(key) == 1)) {
                return ::testing::AssertionFailure() << "remove('" << key << "') gave " << removed;
            }
        } else if (op < 990) {
            VaultMap::Result r = map_.find(key.c_str());
            Model::const_iterator m = model_.find(key);
            if (r.found() != (m != model_.end())) {
                return ::testing::AssertionFailure() << "find('" << key << "') gave " << r.found();
            }
            if (r.found() && std::string(r->value().chars()) != m->second.first) {
                return ::testing::AssertionFailure() << "find('" << key << "') value differs";
            }
        } else if (op < 997) {
            // Prune-like sweep: erase the entries whose stamp is a multiple of 3.
            for (VaultMap::iterator it = map_.iter(); !it.empty(); it.next()) {
                if (it->stamp % 3 == 0) {
                    model_.erase(KeyOf(*it));
                    it.erase();
                }
            }
        } else {
            map_.clear();
            model_.clear();
        }
        return ::testing::AssertionSuccess();
    }

    VaultMap map_;
    Model model_;
    std::string lastKey_;  // the key of the latest step

private:
    int pick(size_t bound) { return static_cast<int>(rng_() % bound); }

    std::mt19937 rng_;
    std::vector<std::string> pool_;
};

class MapModel : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MapModel, AgreesWithStdMapAfterEveryStep) {
    RandomOps ops(GetParam());
    uint32_t largest = 0;
    int shrinks = 0;
    for (int n = 0; n < 6000; n++) {
        uint32_t before = ops.map_.table().capacity();
        std::vector<mapview::Slot> slots = mapview::SlotsOf(ops.map_);
        ASSERT_TRUE(ops.step(n)) << "step " << n;
        ASSERT_TRUE(TableIsSound(ops.map_)) << "step " << n;
        ASSERT_TRUE(SameContents(ops.map_, ops.model_)) << "step " << n;
        uint32_t after = ops.map_.table().capacity();
        if (after != before) {
            // Only the addition of a new key resizes, and it is the one key the
            // old layout lacks.
            ASSERT_EQ(mapview::Layout(ops.map_),
                      mapview::LayoutAfterResize(slots, after, ops.lastKey_))
                << "step " << n;
        }
        largest = std::max(largest, after);
        shrinks += after < before;
    }
    // The run is only worth something if it resized both ways.
    EXPECT_GE(largest, 256u);
    EXPECT_GT(shrinks, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MapModel, ::testing::Values(1u, 2u, 3u));

}  // namespace
