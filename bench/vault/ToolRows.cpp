// The operator's tool on the workload's vault file: dump --format json and
// import of that dump, each per entry, and an offline set of one key beside
// an edit that removes 10,000 (all of them below N = 1e4), each per
// command, through the tool's own command line in this process (the files
// in the scratch directory).
#include <fstream>
#include <sstream>
#include <string>

#include "Command.h"
#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "cofrin-vault";

// Runs the tool with its output to `outPath`; false (with the tool's
// message) when it did not succeed.
bool RunToolTo(const std::vector<std::string>& args, const std::string& outPath,
               std::string* error) {
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    std::ostringstream err;
    int status = RunTool(args, out, err);
    out.close();
    *error = err.str();
    return status == 0 && out;
}

// The dump of n entries, made once: what the import rows read.
const std::string& DumpOf(size_t n) {
    static std::string path;
    static size_t made = 0;
    if (made != n) {
        path = ScratchPath("dump.json");
        std::string error;
        if (!RunToolTo({"dump", VaultFileOf(n), "--format", "json"}, path, &error)) {
            fprintf(stderr, "vault_bench: dump failed: %s\n", error.c_str());
            abort();
        }
        made = n;
    }
    return path;
}

// A fresh copy of the workload's vault file, which an edit row changes.
std::string FreshVaultCopy(size_t n) {
    std::string path = ScratchPath("edited.vault");
    std::ifstream in(VaultFileOf(n), std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return path;
}

// The keys the edit row removes, one per line, in the workload's visiting
// order.
std::string RemovalListOf(size_t n, size_t count) {
    const Workload& w = WorkloadFor(n);
    std::string path = ScratchPath("removals.txt");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t j = 0; j < count; j++) {
        out << w.hits[j] << "\n";
    }
    return path;
}

// One command per iteration on a fresh copy of the vault file, made
// untimed.
Body OfflineEditRow(size_t n, std::function<std::vector<std::string>(const std::string&)> args) {
    return [n, args](benchmark::State& state) {
        std::string out = ScratchPath("edit.out"), error;
        for (auto _ : state) {
            state.PauseTiming();
            std::string vault = FreshVaultCopy(n);
            state.ResumeTiming();
            if (!RunToolTo(args(vault), out, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    };
}

}  // namespace

void RegisterToolRows(size_t n) {
    const double N = static_cast<double>(n);
    // Both with more runs: the target reads them against each other.
    AddRow(
        kSystem, "dump --format json", n, N, Batch,
        [n](benchmark::State& state) {
            const std::string& vault = VaultFileOf(n);
            std::string out = ScratchPath("dumped.json"), error;
            for (auto _ : state) {
                if (!RunToolTo({"dump", vault, "--format", "json"}, out, &error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
            }
        },
        MoreRuns);
    AddRow(
        kSystem, "import", n, N, Batch,
        [n](benchmark::State& state) {
            const std::string& json = DumpOf(n);
            std::string vault = ScratchPath("imported.vault"), out = ScratchPath("import.out"),
                        error;
            for (auto _ : state) {
                if (!RunToolTo({"import", vault, json}, out, &error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
            }
        },
        MoreRuns);
    // Both with more runs: the target reads them against each other.
    AddRow(kSystem, "set, one key", n, 1, Batch,
           OfflineEditRow(n,
                          [](const std::string& vault) {
                              return std::vector<std::string>{"set", vault, "STEAM_0:9:1", "1"};
                          }),
           MoreRuns);
    const size_t removals = n < 10000 ? n : 10000;
    AddRow(kSystem, "edit, 10,000 removes", n, 1, Batch,
           OfflineEditRow(n,
                          [n, removals](const std::string& vault) {
                              static std::string list;
                              static size_t listed = 0;
                              if (listed != n) {
                                  list = RemovalListOf(n, removals);
                                  listed = n;
                              }
                              return std::vector<std::string>{"edit", vault, "--remove-from", list};
                          }),
           MoreRuns);
}

}  // namespace bench
