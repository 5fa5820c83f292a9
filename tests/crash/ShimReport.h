#ifndef COFRIN_TESTS_CRASH_SHIMREPORT_H
#define COFRIN_TESTS_CRASH_SHIMREPORT_H

// What the fault shim (tests/faults/FaultShim.c) reports about a run.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crash {

// The file operations the shim can fail or kill at, by its names.
extern const char* const kShimOps[8];

struct ShimReport {
    std::map<std::string, long> counts;                      // watched calls per operation
    std::vector<std::pair<std::string, std::string>> fired;  // operation and path of each fault
};

ShimReport ReadShimReport(const std::string& path);

}  // namespace crash

#endif
