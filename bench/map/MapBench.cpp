// Insert, hit, miss and remove for VaultMap and for std::unordered_map holding
// the same payload, on keys shaped like the ones vaults see
// ("STEAM_0:1:<number>") and short decimal values. Keys and payloads are made
// before any timing. Look-ups and removals visit the keys in a random order,
// through copies laid out in that order, so that the time goes to the map's
// own memory traffic rather than to fetching the probe strings. Every
// benchmark times a batch of N operations and reports the time per operation
// as "per_op".
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "VaultMap.h"

namespace {

struct StdInfo {
    std::string value;
    int32_t stamp;
};
typedef std::unordered_map<std::string, StdInfo> StdMap;

struct Data {
    std::vector<std::string> keys;    // in insertion order
    std::vector<std::string> visit;   // the same keys, shuffled
    std::vector<std::string> absent;  // never inserted, same shape and length
    std::vector<ArrayInfo> infos;
    std::vector<StdInfo> stdInfos;
};

const Data& DataFor(size_t n) {
    static std::map<size_t, std::unique_ptr<Data>> cache;
    std::unique_ptr<Data>& d = cache[n];
    if (!d) {
        d.reset(new Data);
        std::mt19937 rng(12345);
        for (size_t i = 0; i < n; i++) {
            std::string number = std::to_string(10000000 + i * 97);
            d->keys.push_back("STEAM_0:1:" + number);
            d->absent.push_back("STEAM_0:0:" + number);
            std::string value = std::to_string(rng() % 100000);
            int32_t stamp = 1700000000 + static_cast<int32_t>(i);
            ArrayInfo info;
            info.value = AString(value.c_str());
            info.stamp = stamp;
            d->infos.push_back(info);
            d->stdInfos.push_back(StdInfo{value, stamp});
        }
        std::vector<uint32_t> order(n);
        for (size_t i = 0; i < n; i++) {
            order[i] = static_cast<uint32_t>(i);
        }
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t i : order) {
            d->visit.push_back(d->keys[i]);
        }
        std::vector<std::string> absent;
        for (uint32_t i : order) {
            absent.push_back(d->absent[i]);
        }
        d->absent.swap(absent);
    }
    return *d;
}

// The two maps behind one face, each used the way its callers would: the
// vault map with C strings, the standard map with std::string keys.
struct Vault {
    typedef VaultMap Map;
    static void insert(Map& m, const Data& d, size_t i) {
        m.replace(d.keys[i].c_str(), d.infos[i]);
    }
    static bool find(const Map& m, const std::string& key) { return m.find(key.c_str()).found(); }
    static bool remove(Map& m, const std::string& key) { return m.remove(key.c_str()); }
};

struct Std {
    typedef StdMap Map;
    static void insert(Map& m, const Data& d, size_t i) {
        m.insert_or_assign(d.keys[i], d.stdInfos[i]);
    }
    static bool find(const Map& m, const std::string& key) { return m.find(key) != m.end(); }
    static bool remove(Map& m, const std::string& key) { return m.erase(key) == 1; }
};

template <typename M>
std::unique_ptr<typename M::Map> Filled(const Data& d) {
    std::unique_ptr<typename M::Map> m(new typename M::Map);
    for (size_t i = 0; i < d.keys.size(); i++) {
        M::insert(*m, d, i);
    }
    return m;
}

// A filled map per size, built once and shared by the read-only benchmarks.
template <typename M>
const typename M::Map& SharedFilled(size_t n) {
    static std::map<size_t, std::unique_ptr<typename M::Map>> cache;
    std::unique_ptr<typename M::Map>& m = cache[n];
    if (!m) {
        m = Filled<M>(DataFor(n));
    }
    return *m;
}

void PerOp(benchmark::State& state, size_t n) {
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

template <typename M>
void BM_Insert(benchmark::State& state) {
    const Data& d = DataFor(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<typename M::Map> m(new typename M::Map);
        for (size_t i = 0; i < d.keys.size(); i++) {
            M::insert(*m, d, i);
        }
        benchmark::DoNotOptimize(m.get());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    PerOp(state, d.keys.size());
}

template <typename M>
void BM_Hit(benchmark::State& state) {
    const Data& d = DataFor(state.range(0));
    const typename M::Map& m = SharedFilled<M>(state.range(0));
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& key : d.visit) {
            found += M::find(m, key);
        }
        benchmark::DoNotOptimize(found);
        if (found != d.keys.size()) {
            state.SkipWithError("a key was not found");
        }
    }
    PerOp(state, d.keys.size());
}

template <typename M>
void BM_Miss(benchmark::State& state) {
    const Data& d = DataFor(state.range(0));
    const typename M::Map& m = SharedFilled<M>(state.range(0));
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& key : d.absent) {
            found += M::find(m, key);
        }
        benchmark::DoNotOptimize(found);
        if (found != 0) {
            state.SkipWithError("an absent key was found");
        }
    }
    PerOp(state, d.keys.size());
}

template <typename M>
void BM_Remove(benchmark::State& state) {
    const Data& d = DataFor(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<typename M::Map> m = Filled<M>(d);
        state.ResumeTiming();
        size_t removed = 0;
        for (const std::string& key : d.visit) {
            removed += M::remove(*m, key);
        }
        benchmark::DoNotOptimize(removed);
        state.PauseTiming();
        if (removed != d.keys.size()) {
            state.SkipWithError("a key could not be removed");
        }
        m.reset();
        state.ResumeTiming();
    }
    PerOp(state, d.keys.size());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_Insert, Vault)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, Std)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Hit, Vault)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Hit, Std)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Miss, Vault)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Miss, Std)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Remove, Vault)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Remove, Std)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
