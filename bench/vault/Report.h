#ifndef COFRIN_BENCH_VAULT_REPORT_H
#define COFRIN_BENCH_VAULT_REPORT_H

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Memory.h"
#include "Rows.h"

namespace bench {

// Google Benchmark's console output (on the stream it is given), plus every
// repetition's time per operation, kept for the table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    struct Samples {
        Row row;
        std::vector<double> nsPerOp;
        double bytes = -1;
        std::string error;
    };
    // In the order the rows were first reported.
    const std::vector<Samples>& samples() const { return samples_; }

private:
    std::vector<Samples> samples_;
    std::map<std::string, size_t> index_;
};

struct Result {
    Row row;
    double nsPerOp;  // the median; negative when the row failed
    double bytes;    // negative when not measured
    std::string error;
};

std::vector<Result> Medians(const Collector& c);

// The markdown tables (results, files, memory, targets, flatness) to `md`;
// the map change table also holds `mapChangeResults`, the rows of the map
// change sizes beyond the others (Settings::mapChangeSizes).
void WriteMarkdown(FILE* md, const std::vector<Result>& results,
                   const std::vector<Result>& mapChangeResults,
                   const std::vector<MemoryRow>& memory);
// The table of the rows that load a file by its record order, which have
// sizes of their own (OpenOrderRows.cpp), with the target they meet.
void WriteOpenOrderTable(FILE* md, const std::vector<Result>& orderResults);
// The table of the worst set while a map grows (GrowthRows.cpp), against its
// bound, from the same results.
void WriteGrowthTable(FILE* md, const std::vector<Result>& growthResults);
// Every row as one JSON object to `jsonPath`.
bool WriteJson(const std::string& jsonPath, const std::vector<Result>& results,
               const std::vector<MemoryRow>& memory);

}  // namespace bench

#endif
