#ifndef COFRIN_BENCH_VAULT_WORKLOAD_H
#define COFRIN_BENCH_VAULT_WORKLOAD_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The data every system is given, the same for all of them: N entries whose
// keys are shaped like the ones vaults see ("STEAM_0:1:<number>", 16 to 19
// bytes), whose values are short decimal strings and whose stamps are 32-bit
// seconds. Everything is made before any timing.
namespace bench {

// Entry i, written into `out` (room for 32 bytes); returns the length.
size_t KeyOf(size_t i, char* out);
// A key of the same shape that no entry has ("STEAM_0:0:<number>").
size_t MissingKeyOf(size_t i, char* out);
size_t ValueOf(size_t i, char* out);
int32_t StampOf(size_t i);

// NUL-terminated strings laid out back to back in the order they are used,
// so that fetching the next probe string is a sequential read and the time
// measured goes to the store's own memory traffic.
class StringPool {
public:
    void add(const char* s, size_t length);
    // Call once every string was added; the pointers stay valid afterwards.
    void seal();
    const char* operator[](size_t i) const { return base_ + offsets_[i]; }
    size_t length(size_t i) const { return offsets_[i + 1] - offsets_[i] - 1; }
    size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }

private:
    std::vector<char> bytes_;
    std::vector<size_t> offsets_{0};
    const char* base_ = nullptr;
};

struct Workload {
    size_t n = 0;
    // In insertion order: entry i is keys[i], values[i], stamps[i].
    StringPool keys;
    StringPool values;
    std::vector<int32_t> stamps;
    // A fixed random permutation of 0..n-1: the order look-ups, touches and
    // removals visit the entries in.
    std::vector<uint32_t> visit;
    // keys[visit[j]] and a missing key, laid out in visiting order.
    StringPool hits;
    StringPool misses;
    // The same probes as std::string, for the stores keyed by std::string;
    // they get their keys ready-made, measured and hashed by their own code.
    std::vector<std::string> stdHits;
    std::vector<std::string> stdMisses;
};

// Built on first use and kept for the whole run, or until ReleaseWorkload.
const Workload& WorkloadFor(size_t n);
// The entries alone (n, keys, values and stamps; no visiting order and no
// probes), for rows at sizes whose whole workload would not fit a 32-bit
// process beside the stores; the same object WorkloadFor(n) completes.
const Workload& EntriesFor(size_t n);
// Frees the workload of n; no reference to it may be used afterwards.
void ReleaseWorkload(size_t n);

}  // namespace bench

#endif
