// The growth of a vault's map: every set of a map filled from empty to N
// timed on its own, as the game thread waits for it, with the worst one the
// row's time. "worst set during growth" is the map as the module makes it,
// which builds each doubled table ahead, a share per set; "..., doubling at
// once" the same map told to double in one step at every size, as it did
// before. These rows time the map's part of a set (StoreEntry, the block
// made and the slot taken), not the journal's write, which the set latency
// rows include; and they have sizes of their own (1e6, 5e6 and 1e7; 1e5
// with --quick), since a workload of 1e7 for every system would not fit a
// 32-bit process. Counters: "p99.9 us", "entry" (the count at the worst
// set) and "slot MB" (the most the slot arrays held at once).
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Rows.h"
#include "VaultMap.h"
#include "Workload.h"

namespace bench {

namespace {

double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void FillTimed(benchmark::State& state, size_t n, bool ahead) {
    for (auto _ : state) {
        GrowAheadSetting before = g_GrowAheadDefault;
        if (!ahead) {
            g_GrowAheadDefault.fromCapacity = kGrowAheadNever;
        }
        std::unique_ptr<VaultMap> map(new VaultMap);
        g_GrowAheadDefault = before;
        std::vector<float> seconds(n);
        double worst = 0, worstWall = 0;
        size_t worstAt = 0;
        size_t slotBytes = 0;
        for (size_t i = 0; i < n; i++) {
            char key[32], value[32];
            size_t k = KeyOf(i, key);
            size_t v = ValueOf(i, value);
            int32_t stamp = StampOf(i);
            double start = Now(CLOCK_MONOTONIC);
            double startCpu = Now(CLOCK_THREAD_CPUTIME_ID);
            StoreEntry(map.get(), CharsAndLength(key, k), value, v, stamp);
            double took = Now(CLOCK_THREAD_CPUTIME_ID) - startCpu;
            double wall = Now(CLOCK_MONOTONIC) - start;
            seconds[i] = static_cast<float>(took);
            worstWall = std::max(worstWall, wall);
            if (took > worst) {
                worst = took;
                worstAt = i + 1;
            }
            slotBytes = std::max(slotBytes, map->table().slotBytes());
        }
        state.SetIterationTime(worst);
        std::sort(seconds.begin(), seconds.end());
        state.counters["p99.9 us"] = seconds[static_cast<size_t>(0.999 * double(n))] * 1e6;
        state.counters["entry"] = static_cast<double>(worstAt);
        state.counters["wall us"] = worstWall * 1e6;
        state.counters["slot MB"] = static_cast<double>(slotBytes) / (1 << 20);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
}

}  // namespace

const char kWorstGrowthSet[] = "worst set during growth";
const char kWorstGrowthSetAtOnce[] = "worst set during growth, doubling at once";

void RegisterGrowthRows(size_t n) {
    AddRow(
        "Cofrin", kWorstGrowthSet, n, 1, Manual,
        [n](benchmark::State& state) { FillTimed(state, n, true); }, FewerRuns);
    AddRow(
        "Cofrin", kWorstGrowthSetAtOnce, n, 1, Manual,
        [n](benchmark::State& state) { FillTimed(state, n, false); }, FewerRuns);
}

}  // namespace bench
