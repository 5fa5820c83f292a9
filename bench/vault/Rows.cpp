/*
 * Keeps the table of benchmark rows and registers each one with Google Benchmark under the name
 * system/operation/n. AddRow stores the row and turns its timing and run count into benchmark
 * options; RowNamed later leads from a reported name back to that row. Settings are read at
 * registration, so MutableConfig must be filled in before the first AddRow. TimeRounds is for
 * bodies that set their own time.
 */
#include "Rows.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace bench {

namespace {

// Map nodes don't move, so the pointers RowNamed hands out outlast later insertions.
std::map<std::string, Row>& Registry() {
    static std::map<std::string, Row> rows;
    return rows;
}

}  // namespace

Settings& MutableConfig() {
    static Settings settings;
    return settings;
}

const Settings& Config() {
    return MutableConfig();
}

void AddRow(const std::string& system, const std::string& operation, size_t n,
            double opsPerIteration, Timing timing, Body body, Runs runs) {
    std::string name = system + "/" + operation + "/" + std::to_string(n);
    static int registered = 0;
    Registry()[name] = Row{system, operation, n, opsPerIteration, registered++};
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        name.c_str(), [body](benchmark::State& state) { body(state); });
    int repetitions = Config().repetitions;
    double minTime = Config().minTime;
    if (runs == FewerRuns) {
        repetitions = std::min(repetitions, 3);
    } else if (runs == MoreRuns) {
        // The total time stays about the same: 3 runs of 0.2 s become 9 of about 0.067 s.
        repetitions *= 3;
        minTime /= 3;
    }
    b->Unit(benchmark::kMicrosecond)->Repetitions(repetitions);
    if (timing == Manual) {
        b->UseManualTime()->Iterations(1);
        // Returns before UseRealTime, which Google Benchmark does not allow together with manual
        // time.
        return;
    }
    b->UseRealTime();
    if (timing == Single) {
        b->Iterations(1);
    } else if (timing == Batch) {
        // About 1e5 operations per measurement, at least one store.
        size_t iterations = n >= 100000 ? 1 : 100000 / n;
        // For example, n = 1000 gives 100 iterations and n = 30000 gives 3; n must not be 0.
        b->Iterations(static_cast<benchmark::IterationCount>(iterations));
    } else {
        b->MinTime(minTime);
    }
}

void AddMapChangeRows(const std::string& system, size_t n,
                      const std::function<void(benchmark::State&, bool)>& mapChange) {
    AddRow(
        system, "map change: make durable", n, 1, Manual,
        [mapChange](benchmark::State& state) { mapChange(state, false); }, MapChangeRuns(n));
    AddRow(
        system, "map change: reopen", n, 1, Manual,
        [mapChange](benchmark::State& state) { mapChange(state, true); }, MapChangeRuns(n));
}

const Row* RowNamed(const std::string& name) {
    // Repetitions add suffixes such as "/repeats:3"; the row is the prefix.
    std::map<std::string, Row>& rows = Registry();
    // Tries the full name first, then drops one segment at a time from the end:
    // "a/b/1000/repeats:3" misses, "a/b/1000" matches.
    for (std::string key = name;; key = key.substr(0, key.rfind('/'))) {
        auto it = rows.find(key);
        if (it != rows.end()) {
            return &it->second;
        }
        if (key.rfind('/') == std::string::npos) {
            return nullptr;
        }
    }
}

std::string ScratchPath(const std::string& name) {
    static unsigned serial = 0;
    // The serial number keeps paths distinct even when the same name is asked for twice; nothing
    // is created on disk here.
    return Config().scratch + "/" + std::to_string(++serial) + "-" + name;
}

void TimeRounds(benchmark::State& state, int rounds, const std::function<void()>& prepare,
                const std::function<void()>& timed) {
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int r = 0; r < rounds; r++) {
            prepare();
            auto start = std::chrono::steady_clock::now();
            timed();
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(seconds.begin(), seconds.end());
        // Needs at least one round. Of 7 sorted times this takes the fourth; an even count takes
        // the upper of the middle two.
        state.SetIterationTime(seconds[seconds.size() / 2]);
        state.counters["max us"] = seconds.back() * 1e6;
    }
}

}  // namespace bench
