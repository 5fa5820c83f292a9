#ifndef COFRIN_BENCH_VAULT_MEMORY_H
#define COFRIN_BENCH_VAULT_MEMORY_H

#include <stddef.h>

#include <string>
#include <vector>

namespace bench {

// What holding n workload entries costs one store, measured in a process of
// its own so that nothing else the run allocated is counted:
//   peak - the highest resident set size while the store was filled (VmHWM),
//          less the resident size before;
//   heap - the bytes the allocator had handed out once it was filled
//          (mallinfo2), less those handed out before.
struct MemoryRow {
    std::string system;
    size_t n;
    long long peakBytes;
    long long heapBytes;
};

// The stores measured: Cofrin (an open vault filled with set), and the two
// in-memory maps with the same data.
std::vector<MemoryRow> MeasureMemory(const std::vector<size_t>& sizes);

// The child's side: `spec` is "<system index>:<n>". Prints the two numbers.
int MemoryChildMain(const char* spec);

}  // namespace bench

#endif
