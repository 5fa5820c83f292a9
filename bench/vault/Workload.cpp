/*
 * Builds the benchmark's entries and probe strings from plain indexes, so that runs and systems
 * share the same data. Workloads are cached by size: the entries come first, and the visiting
 * order and probes are added to the same object on demand. The cache takes no lock, so calls must
 * not overlap.
 */
#include "Workload.h"

#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

namespace bench {

namespace {

// Distinct 6- to 9-digit numbers: 7919 is prime to 900000000, so i * 7919
// modulo it never repeats for the sizes used here.
uint32_t NumberOf(size_t i) {
    return 100000u + static_cast<uint32_t>((static_cast<uint64_t>(i) * 7919u) % 900000000u);
}

}  // namespace

size_t KeyOf(size_t i, char* out) {
    return static_cast<size_t>(snprintf(out, 32, "STEAM_0:1:%u", NumberOf(i)));
}

size_t MissingKeyOf(size_t i, char* out) {
    return static_cast<size_t>(snprintf(out, 32, "STEAM_0:0:%u", NumberOf(i)));
}

size_t ValueOf(size_t i, char* out) {
    // Entry 1 gives 2654435761 >> 7 = 20737779, which modulo 100000 is the value "37779".
    uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(i) * 2654435761u) >> 7) % 100000u;
    return static_cast<size_t>(snprintf(out, 32, "%u", v));
}

int32_t StampOf(size_t i) {
    return 1700000000 + static_cast<int32_t>(i);
}

// Each offset is the end of one string, terminator included, and the start of the next: after "ab"
// and "c" they are 0, 3, 5, and length(0) is 3 - 0 - 1 = 2.
void StringPool::add(const char* s, size_t length) {
    bytes_.insert(bytes_.end(), s, s + length);
    bytes_.push_back('\0');
    offsets_.push_back(bytes_.size());
}

// Growing bytes_ may move it, so the base is taken last; a later add could leave it dangling.
void StringPool::seal() {
    bytes_.shrink_to_fit();
    base_ = bytes_.data();
}

namespace {

std::map<size_t, std::unique_ptr<Workload>>& Made() {
    static std::map<size_t, std::unique_ptr<Workload>> made;
    return made;
}

Workload& Entries(size_t n) {
    std::unique_ptr<Workload>& w = Made()[n];
    if (w) {
        return *w;
    }
    w.reset(new Workload);
    w->n = n;
    char buf[32];
    for (size_t i = 0; i < n; i++) {
        w->keys.add(buf, KeyOf(i, buf));
        w->values.add(buf, ValueOf(i, buf));
        w->stamps.push_back(StampOf(i));
    }
    w->keys.seal();
    w->values.seal();
    return *w;
}

}  // namespace

const Workload& EntriesFor(size_t n) {
    return Entries(n);
}

const Workload& WorkloadFor(size_t n) {
    Workload& w = Entries(n);
    // Full hits mark a finished workload; building again would append to its pools.
    if (w.hits.size() == n) {
        return w;
    }
    char buf[32];
    w.visit.resize(n);
    for (size_t i = 0; i < n; i++) {
        w.visit[i] = static_cast<uint32_t>(i);
    }
    std::mt19937 rng(20240611);
    std::shuffle(w.visit.begin(), w.visit.end(), rng);
    for (uint32_t i : w.visit) {
        w.hits.add(w.keys[i], w.keys.length(i));
        size_t len = MissingKeyOf(i, buf);
        w.misses.add(buf, len);
    }
    w.hits.seal();
    w.misses.seal();
    w.stdHits.reserve(n);
    w.stdMisses.reserve(n);
    for (size_t j = 0; j < n; j++) {
        w.stdHits.emplace_back(w.hits[j], w.hits.length(j));
    }
    for (size_t j = 0; j < n; j++) {
        w.stdMisses.emplace_back(w.misses[j], w.misses.length(j));
    }
    return w;
}

void ReleaseWorkload(size_t n) {
    Made().erase(n);
}

}  // namespace bench
