// The latency of single sets, in each journal sync mode: every set of a
// fresh vault filled to N timed on its own (the sets that double the table
// among them), for the percentiles and the worst one. In fsync mode, where a
// million synced sets would take an hour, the last kSyncedSets sets of a
// vault filled unsynced to N. The row's time is the mean; the counters carry
// "p50 us", "p99 us", "p99.9 us" and "max us".
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Cofrin.h"
#include "JournalSync.h"
#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void SetLatency(benchmark::State& state, size_t n, JournalSync sync) {
    const Workload& w = WorkloadFor(n);
    size_t first = sync == JournalSync_Fsync && n > kSyncedSets ? n - kSyncedSets : 0;
    for (auto _ : state) {
        std::string path = ScratchPath("latency.vault");
        std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
        v->SetJournalSync(first ? JournalSync_Buffered : sync);
        v->Open();
        for (size_t i = 0; i < first; i++) {
            v->SetValue(w.keys[i], w.values[i]);
        }
        v->SetJournalSync(sync);
        std::vector<double> seconds(n - first);
        double total = 0;
        for (size_t i = first; i < n; i++) {
            double start = Now();
            v->SetValue(w.keys[i], w.values[i]);
            seconds[i - first] = Now() - start;
            total += seconds[i - first];
        }
        state.SetIterationTime(total / static_cast<double>(seconds.size()));
        std::sort(seconds.begin(), seconds.end());
        auto at = [&](double share) {
            size_t k = static_cast<size_t>(share * static_cast<double>(seconds.size()));
            return seconds[std::min(k, seconds.size() - 1)] * 1e6;
        };
        state.counters["p50 us"] = at(0.5);
        state.counters["p99 us"] = at(0.99);
        state.counters["p99.9 us"] = at(0.999);
        state.counters["max us"] = seconds.back() * 1e6;
        v.reset();
        unlink(path.c_str());
        unlink((path.substr(0, path.size() - 6) + ".journal").c_str());
    }
}

void Add(const std::string& mode, size_t n, JournalSync sync) {
    AddRow(
        "Cofrin", "set latency, " + mode, n, 1, Manual,
        [n, sync](benchmark::State& state) { SetLatency(state, n, sync); }, FewerRuns);
}

}  // namespace

void RegisterSetLatencyRows(size_t n) {
    Add("buffered", n, JournalSync_Buffered);
    Add("interval", n, JournalSync_Interval);
    Add("write", n, JournalSync_Write);
    Add("fsync", n, JournalSync_Fsync);
}

}  // namespace bench
