// The in-memory maps a module author would reach for instead: the standard
// unordered map and Abseil's flat hash map, keyed by std::string and holding
// the same payload as a vault entry (value text and stamp). They journal
// nothing and keep nothing on disk; they show what the in-memory part of a
// vault costs elsewhere.
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>

#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

struct Payload {
    std::string value;
    int32_t stamp;
};

typedef std::unordered_map<std::string, Payload> StdMap;
typedef absl::flat_hash_map<std::string, Payload> AbslMap;

// Changes take C strings, as a vault's callers have them.
template <typename Map>
void Fill(Map& m, const Workload& w) {
    for (size_t i = 0; i < w.n; i++) {
        m.insert_or_assign(std::string(w.keys[i]), Payload{std::string(w.values[i]), 0});
    }
}

template <typename Map>
Map& Shared(size_t n) {
    static SharedBySize<Map> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<Map> m(new Map);
        Fill(*m, WorkloadFor(n));
        return m;
    });
}

template <typename Map>
void RegisterFor(const char* system, size_t n) {
    const double N = static_cast<double>(n);

    AddRow(system, "set", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            std::unique_ptr<Map> m(new Map);
            Fill(*m, w);
            state.PauseTiming();
            if (m->size() != n) {
                state.SkipWithError("set lost entries");
            }
            m.reset();
            state.ResumeTiming();
        }
    });

    AddRow(
        system, "get hit", n, N, Repeat,
        [n](benchmark::State& state) {
            const Workload& w = WorkloadFor(n);
            const Map& m = Shared<Map>(n);
            for (const std::string& key : w.stdHits) {
                if (m.find(key) == m.end()) {
                    return state.SkipWithError("a key was not found");
                }
            }
            for (auto _ : state) {
                for (const std::string& key : w.stdHits) {
                    benchmark::DoNotOptimize(&m.find(key)->second);
                }
            }
        },
        MoreRuns);

    // The value read as a number, as a script's integer get wants it.
    AddRow(
        system, "get int", n, N, Repeat,
        [n](benchmark::State& state) {
            const Workload& w = WorkloadFor(n);
            const Map& m = Shared<Map>(n);
            for (auto _ : state) {
                long sum = 0;
                for (const std::string& key : w.stdHits) {
                    sum += atoi(m.find(key)->second.value.c_str());
                }
                benchmark::DoNotOptimize(sum);
            }
        },
        MoreRuns);

    AddRow(
        system, "get miss", n, N, Repeat,
        [n](benchmark::State& state) {
            const Workload& w = WorkloadFor(n);
            const Map& m = Shared<Map>(n);
            for (auto _ : state) {
                size_t found = 0;
                for (const std::string& key : w.stdMisses) {
                    found += m.find(key) != m.end();
                }
                benchmark::DoNotOptimize(found);
            }
        },
        MoreRuns);

    AddRow(system, "remove", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Map> m(new Map);
            Fill(*m, w);
            state.ResumeTiming();
            for (const std::string& key : w.stdHits) {
                m->erase(key);
            }
            state.PauseTiming();
            if (!m->empty()) {
                state.SkipWithError("remove left entries");
            }
            m.reset();
            state.ResumeTiming();
        }
    });
}

}  // namespace

void RegisterHashMapRows(size_t n) {
    RegisterFor<StdMap>("std::unordered_map", n);
    RegisterFor<AbslMap>("absl::flat_hash_map", n);
}

}  // namespace bench
