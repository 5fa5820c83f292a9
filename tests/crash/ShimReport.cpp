/*
 * Parses the fault shim's line-based report into call counts and fired faults; the counts tell a
 * harness how many kill points each operation has.
 */
#include "ShimReport.h"

#include <stdlib.h>

#include <sstream>

#include "DiskState.h"

namespace crash {

// A name that differs from the report's spelling looks up as zero calls, so a loop over the counts
// skips it.
const char* const kShimOps[8] = {"fopen", "fwrite", "fclose", "fflush",
                                 "fsync", "rename", "unlink", "ftruncate"};

ShimReport ReadShimReport(const std::string& path) {
    ShimReport r;
    std::istringstream in(ReadFileBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        std::string first = line.substr(0, space), rest = line.substr(space + 1);
        if (first == "fired") {
            // "fired rename /d/a b" gives {"rename", "/d/a b"}: the path keeps its spaces.
            size_t next = rest.find(' ');
            if (next != std::string::npos) {
                r.fired.emplace_back(rest.substr(0, next), rest.substr(next + 1));
            }
        } else {
            r.counts[first] = atol(rest.c_str());
        }
    }
    return r;
}

}  // namespace crash
