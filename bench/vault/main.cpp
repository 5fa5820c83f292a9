// vault_bench: Cofrin beside the stores a module author would pick instead,
// and beside the bare C library calls that bound its file work, all in one
// run on the same workload. Prints Google Benchmark's progress on stderr and
// the result tables (markdown) on stdout; writes every row to a JSON file.
//
//   vault_bench [--quick] [--sizes=1000,100000] [--reps=5] [--min-time=0.2]
//               [--scratch=DIR] [--json=FILE] [--markdown=FILE]
//               [--benchmark_filter=REGEX ...]
//
// --quick: N = 1e4 only, one repetition, short minimum times; for CI, which
// only checks that everything still builds and runs. The rows that load a
// file by its record order run at sizes of their own: 6e5, 1e6 and 5e6, and
// with --quick 6e5 and 1e6 (--order-sizes=... sets them). The map change
// rows run at 5e6 too, beside the other sizes' rows, and not with --quick
// (--map-change-sizes=... sets them; an empty list runs none). The rows that
// time every set of a growing map run at 1e6, 5e6 and 1e7, with --quick at
// 1e5 (--growth-sizes=...).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Memory.h"
#include "Report.h"
#include "Rows.h"
#include "Workload.h"

namespace {

bool TakeValue(const char* arg, const char* name, std::string* value) {
    size_t len = strlen(name);
    if (strncmp(arg, name, len) == 0 && arg[len] == '=') {
        *value = arg + len + 1;
        return true;
    }
    return false;
}

std::vector<size_t> ParseSizes(const std::string& list) {
    std::vector<size_t> sizes;
    for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? comma : comma - at);
        sizes.push_back(static_cast<size_t>(strtod(item.c_str(), nullptr)));
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return sizes;
}

// Google Benchmark's progress goes to stderr; stdout is for the tables.
void ReportOnStderr(bench::Collector& c) {
    c.SetOutputStream(&std::cerr);
    c.SetErrorStream(&std::cerr);
}

std::string g_ScratchToRemove;

void RemoveScratch() {
    if (!g_ScratchToRemove.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_ScratchToRemove, ec);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::Settings& cfg = bench::MutableConfig();
    cfg.sizes = {1000, 100000, 1000000};
    cfg.orderSizes = {600000, 1000000, 5000000};
    cfg.mapChangeSizes = {5000000};
    cfg.growthSizes = {1000000, 5000000, 10000000};
    cfg.repetitions = 5;
    std::string jsonPath, markdownPath, memorySpec, scratchBase;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; i++) {
        std::string v;
        if (strcmp(argv[i], "--quick") == 0) {
            cfg.sizes = {10000};
            cfg.orderSizes = {600000, 1000000};
            cfg.mapChangeSizes = {};
            cfg.growthSizes = {100000};
            cfg.repetitions = 1;
            cfg.minTime = 0.01;
        } else if (TakeValue(argv[i], "--sizes", &v)) {
            cfg.sizes = ParseSizes(v);
        } else if (TakeValue(argv[i], "--order-sizes", &v)) {
            cfg.orderSizes = ParseSizes(v);
        } else if (TakeValue(argv[i], "--map-change-sizes", &v)) {
            cfg.mapChangeSizes = ParseSizes(v);
        } else if (TakeValue(argv[i], "--growth-sizes", &v)) {
            cfg.growthSizes = ParseSizes(v);
        } else if (TakeValue(argv[i], "--reps", &v)) {
            cfg.repetitions = atoi(v.c_str()) > 0 ? atoi(v.c_str()) : 1;
        } else if (TakeValue(argv[i], "--min-time", &v)) {
            cfg.minTime = strtod(v.c_str(), nullptr);
        } else if (TakeValue(argv[i], "--scratch", &v)) {
            scratchBase = v;
        } else if (TakeValue(argv[i], "--json", &v)) {
            jsonPath = v;
        } else if (TakeValue(argv[i], "--markdown", &v)) {
            markdownPath = v;
        } else if (TakeValue(argv[i], "--memory", &v)) {
            memorySpec = v;
        } else {
            rest.push_back(argv[i]);
        }
    }

    if (!memorySpec.empty()) {
        // A measuring child: its parent owns the scratch directory.
        cfg.scratch = scratchBase.empty() ? "/tmp" : scratchBase;
        return bench::MemoryChildMain(memorySpec.c_str());
    }

    // Every file of the run goes into a directory of its own, removed at
    // exit, after the stores that live until then were closed.
    std::string base =
        scratchBase.empty() ? (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") : scratchBase;
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/vault-bench-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        perror("vault_bench: mkdtemp");
        return 1;
    }
    cfg.scratch = tmpl;
    g_ScratchToRemove = tmpl;
    atexit(RemoveScratch);

    // Repetitions of the rows of one size run in a random order, so that a
    // noisy stretch of the machine falls on every system alike.
    bool interleavingGiven = false;
    for (char* a : rest) {
        interleavingGiven |= strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven) {
        rest.push_back(interleave);
    }
    int bargc = static_cast<int>(rest.size());
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data())) {
        return 1;
    }

    // The map change sizes first, while no other size's stores are held;
    // their entries are let go before the other sizes take the room.
    bench::Collector mapChangeCollector;
    ReportOnStderr(mapChangeCollector);
    for (size_t n : cfg.mapChangeSizes) {
        benchmark::ClearRegisteredBenchmarks();
        bench::RegisterMapChangeRows(n);
        bench::RegisterLimitMapChangeRows(n);
        bench::RegisterSqliteMapChangeRows(n);
        bench::RegisterLmdbMapChangeRows(n);
        benchmark::RunSpecifiedBenchmarks(&mapChangeCollector);
        bench::ReleaseWorkload(n);
    }
    bench::Collector collector;
    ReportOnStderr(collector);
    // One size at a time: the stores every system shares across its rows
    // are those of the current size only.
    for (size_t n : cfg.sizes) {
        benchmark::ClearRegisteredBenchmarks();
        bench::RegisterCofrinRows(n);
        bench::RegisterFrameRows(n);
        bench::RegisterLimitRows(n);
        bench::RegisterSqliteRows(n);
        bench::RegisterLmdbRows(n);
        bench::RegisterLevelDbRows(n);
        bench::RegisterHashMapRows(n);
        bench::RegisterToolRows(n);
        bench::RegisterMapChangeRows(n);
        bench::RegisterSetLatencyRows(n);
        bench::RegisterQueryRows(n);
        bench::RegisterSharedRows(n);
        benchmark::RunSpecifiedBenchmarks(&collector);
    }
    bench::Collector orderCollector;
    ReportOnStderr(orderCollector);
    for (size_t n : cfg.orderSizes) {
        benchmark::ClearRegisteredBenchmarks();
        bench::RegisterOpenOrderRows(n);
        benchmark::RunSpecifiedBenchmarks(&orderCollector);
    }
    bench::Collector growthCollector;
    ReportOnStderr(growthCollector);
    for (size_t n : cfg.growthSizes) {
        benchmark::ClearRegisteredBenchmarks();
        bench::RegisterGrowthRows(n);
        benchmark::RunSpecifiedBenchmarks(&growthCollector);
    }
    benchmark::Shutdown();

    std::vector<bench::Result> results = bench::Medians(collector);
    std::vector<bench::Result> orderResults = bench::Medians(orderCollector);
    std::vector<bench::Result> mapChangeResults = bench::Medians(mapChangeCollector);
    std::vector<bench::Result> growthResults = bench::Medians(growthCollector);
    fprintf(stderr, "measuring memory...\n");
    std::vector<bench::MemoryRow> memory = bench::MeasureMemory(cfg.sizes);

    printf(
        "Median of %d run%s (%d for the rows the targets compare: Cofrin's, the limits' "
        "and the maps' look-ups), i386, real time.\n\n",
        cfg.repetitions, cfg.repetitions == 1 ? "" : "s", 3 * cfg.repetitions);
    bench::WriteMarkdown(stdout, results, mapChangeResults, memory);
    bench::WriteOpenOrderTable(stdout, orderResults);
    bench::WriteGrowthTable(stdout, growthResults);
    fflush(stdout);
    if (!markdownPath.empty()) {
        FILE* md = fopen(markdownPath.c_str(), "w");
        if (md) {
            bench::WriteMarkdown(md, results, mapChangeResults, memory);
            bench::WriteOpenOrderTable(md, orderResults);
            bench::WriteGrowthTable(md, growthResults);
            fclose(md);
        }
    }
    std::vector<bench::Result> all = results;
    all.insert(all.end(), orderResults.begin(), orderResults.end());
    all.insert(all.end(), mapChangeResults.begin(), mapChangeResults.end());
    all.insert(all.end(), growthResults.begin(), growthResults.end());
    if (!jsonPath.empty() && !bench::WriteJson(jsonPath, all, memory)) {
        fprintf(stderr, "vault_bench: cannot write %s\n", jsonPath.c_str());
        return 1;
    }
    return 0;
}
