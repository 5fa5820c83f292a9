// The operator's tool on the workload's vault file: dump --format json and
// import of that dump, each per entry, through the tool's own command line
// in this process (the files in the scratch directory).
#include <fstream>
#include <sstream>
#include <string>

#include "Command.h"
#include "Rows.h"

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
}

}  // namespace bench
