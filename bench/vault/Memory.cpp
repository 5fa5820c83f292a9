/*
 * Measures the memory of each store by running this same program again as a child, once per store
 * and size. MeasureMemory passes the store's index and the entry count on the command line and
 * reads three numbers back through a pipe. In the child, MemoryChildMain takes a baseline, fills
 * the chosen store and prints the growth and the number of entries held. A row is kept only if all
 * three numbers arrive and the child exits with 0.
 */
#include "Memory.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>

#include "Cofrin.h"
#include "FileRescue.h"
#include "Rows.h"
#include "KeyValueArena.h"
#include "StringBlocks.h"
#include "Workload.h"

namespace bench {

namespace {

// The position is the index passed to the child, whose branches test for 0 and 1 and take the rest
// as the last store. Names, branches and kSystemCount have to change together.
const char* const kSystems[] = {"Cofrin", "std::unordered_map", "absl::flat_hash_map"};
const int kSystemCount = 3;

struct Payload {
    std::string value;
    int32_t stamp;
};

long long StatusBytes(const char* field) {
    FILE* fp = fopen("/proc/self/status", "r");
    if (!fp) {
        return -1;
    }
    char line[256];
    long long kb = -1;
    size_t len = strlen(field);
    while (fgets(line, sizeof(line), fp)) {
        // The colon test keeps a field from matching a longer name that begins the same way.
        if (strncmp(line, field, len) == 0 && line[len] == ':') {
            kb = atoll(line + len + 1);
            break;
        }
    }
    fclose(fp);
    // The kernel reports these fields in kB: 2000 becomes 2048000 bytes.
    return kb * 1024;
}

// What the C allocator has handed out, and the slabs that short strings and
// large vaults' entries live in, which the allocator does not see.
long long HeapBytes() {
    // uordblks counts bytes in use in the heap arenas, hblkhd those in blocks mapped separately;
    // large tables can land in the second.
    struct mallinfo2 mi = mallinfo2();
    return static_cast<long long>(mi.uordblks + mi.hblkhd + StringBlocks::SlabBytes() +
                                  KeyValueArena::AllSlabBytes());
}

template <typename Map>
void FillMap(Map& m, size_t n) {
    char key[32], value[32];
    for (size_t i = 0; i < n; i++) {
        KeyOf(i, key);
        ValueOf(i, value);
        m.insert_or_assign(std::string(key), Payload{std::string(value), StampOf(i)});
    }
}

}  // namespace

int MemoryChildMain(const char* spec) {
    int system = atoi(spec);
    const char* colon = strchr(spec, ':');
    if (system < 0 || system >= kSystemCount || !colon) {
        return 2;
    }
    size_t n = strtoul(colon + 1, nullptr, 10);
    // Whatever the vault writes goes to its own files; they are made before
    // the baseline so that their stdio buffers are not counted against it.
    std::string path = ScratchPath("memory-" + std::to_string(getpid()) + ".vault");
    std::unique_ptr<Cofrin> vault;
    if (system == 0) {
        vault.reset(new Cofrin(path.c_str()));
        vault->Open();
    }
    // Taken once the vault is open but before either map exists, so both differences below cover
    // the filling alone.
    long long rss = StatusBytes("VmRSS");
    long long heap = HeapBytes();
    size_t held = 0;
    std::unique_ptr<std::unordered_map<std::string, Payload>> stdMap;
    std::unique_ptr<absl::flat_hash_map<std::string, Payload>> abslMap;
    if (system == 0) {
        char key[32], value[32];
        for (size_t i = 0; i < n; i++) {
            KeyOf(i, key);
            ValueOf(i, value);
            vault->SetValue(key, value, StampOf(i));
        }
        held = vault->Items();
    } else if (system == 1) {
        stdMap.reset(new std::unordered_map<std::string, Payload>);
        FillMap(*stdMap, n);
        held = stdMap->size();
    } else {
        abslMap.reset(new absl::flat_hash_map<std::string, Payload>);
        FillMap(*abslMap, n);
        held = abslMap->size();
    }
    // The stores are still alive here, so what they hold is counted.
    long long peak = StatusBytes("VmHWM") - rss;
    long long used = HeapBytes() - heap;
    printf("%lld %lld %zu\n", peak, used, held);
    fflush(stdout);
    // Nothing to save.
    unlink(path.c_str());
    unlink(JournalPathFor(path.c_str()).chars());
    // Skips destructors and exit handlers, so the vault is not closed after its files were
    // removed. It also skips the stdio flush, hence the explicit one above.
    _exit(held == n ? 0 : 1);
}

std::vector<MemoryRow> MeasureMemory(const std::vector<size_t>& sizes) {
    std::vector<MemoryRow> rows;
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (len <= 0) {
        return rows;
    }
    // readlink does not terminate the string; the size passed to it left room for this byte.
    self[len] = '\0';
    for (size_t n : sizes) {
        for (int s = 0; s < kSystemCount; s++) {
            // For the second store at 1000 entries the argument is --memory=1:1000.
            std::string cmd = std::string("'") + self + "' --memory=" + std::to_string(s) + ":" +
                              std::to_string(n) + " --scratch='" + Config().scratch + "'";
            FILE* p = popen(cmd.c_str(), "r");
            if (!p) {
                continue;
            }
            long long peak = -1, heap = -1;
            size_t held = 0;
            int got = fscanf(p, "%lld %lld %zu", &peak, &heap, &held);
            // pclose waits for the child, so the measurements run one after another. A failed one
            // is reported and left out, and the loop goes on.
            int status = pclose(p);
            if (got == 3 && status == 0) {
                rows.push_back(MemoryRow{kSystems[s], n, peak, heap});
            } else {
                fprintf(stderr, "memory of %s at %zu: the measurement failed\n", kSystems[s], n);
            }
        }
    }
    return rows;
}

}  // namespace bench
