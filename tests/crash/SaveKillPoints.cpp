// save_kill_points: kills zarvo-host just before and just after every file
// operation of a run that opens a saved vault, changes it and closes it, so
// that every step of the close's save on its own thread (the temporary
// file's writes, its sync and close, the rename, the directory's sync, the
// journal's removal, the lock's release) is a kill point, and checks the
// files each kill leaves:
//   - they load as the vault before the run or after it, never anything
//     else, and the vault file alone is one of the two whole;
//   - once the close has returned, nothing is lost: they load as after;
//   - the journal is gone only when the new file is in place, and the lock
//     file only when the journal is gone.
//
//   save_kill_points --host PATH --compiler EMBRYO_CC --include DIR...
//                    --shim PATH --workdir DIR [--quiet]

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DiskState.h"
#include "HarnessArgs.h"
#include "HostRun.h"
#include "ShimReport.h"
#include "VaultFile.h"

using namespace crash;

namespace {

const char kScript[] =
    "#include <zarvo_host>\n"
    "#include <cofrin>\n"
    "main()\n"
    "{\n"
    "    new v = cofrin_open(\"w\");\n"
    "    cofrin_pset(v, \"a\", \"after\");\n"
    "    cofrin_pset(v, \"b\", \"after\");\n"
    "    cofrin_remove(v, \"c\");\n"
    "    cofrin_close(v);\n"
    "    print(\"closed\\n\");\n"
    "}\n";

const DiskEntries kBefore = {{"a", {"before", 0}}, {"c", {"gone later", 0}}};
const DiskEntries kAfter = {{"a", {"after", 0}}, {"b", {"after", 0}}};
// What the journal may hold of the run's changes: each prefix of them.
const DiskEntries kBetween[] = {
    {{"a", {"after", 0}}, {"c", {"gone later", 0}}},
    {{"a", {"after", 0}}, {"b", {"after", 0}}, {"c", {"gone later", 0}}},
};

bool Same(const DiskEntries& a, const DiskEntries& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it == b.end() || it->second.value != e.second.value ||
            it->second.stamp != e.second.stamp) {
            return false;
        }
    }
    return true;
}

struct Driver {
    HarnessArgs args;
    std::string work, amx, prepared;
    long runs = 0, failures = 0;

    // The data directory every run starts from: the vault saved, before.
    bool Prepare() {
        prepared = work + "/prepared";
        if (!MakeDirs(prepared + "/vault")) {
            return false;
        }
        VaultMap map;
        for (const auto& e : kBefore) {
            CharsAndLength key(e.first.c_str());
            StoreEntry(&map, key, e.second.value.c_str(), e.second.value.size(), e.second.stamp);
        }
        return WriteVaultFile((prepared + "/vault/w.vault").c_str(), map);
    }

    HostResult Run(const std::string& data, const std::vector<std::string>& env) {
        RemoveTree(data);
        CopyTree(prepared, data);
        HostCall call;
        call.host = args.host;
        call.workdir = work;
        call.args = {"--datadir", data, amx};
        call.env = env;
        call.env.push_back("COFRIN_FAULT_MATCH=" + data + "/vault");
        return RunHost(call);
    }

    void Fail(const std::string& where, const std::string& why) {
        failures++;
        fprintf(stderr, "save_kill_points: %s: %s\n", where.c_str(), why.c_str());
    }

    void Judge(const std::string& where, const std::string& data, const HostResult& r) {
        std::string dir = data + "/vault";
        VaultDisk disk = ReadVaultDisk(dir, "w");
        bool closed = r.out.find("closed\n") != std::string::npos;
        bool journal = access((dir + "/w.journal").c_str(), F_OK) == 0;
        bool lock = access((dir + "/w.vault.lock").c_str(), F_OK) == 0;
        if (!r.killedBySignal) {
            Fail(where, "the host was not killed: " + r.err);
        } else if (disk.load != Vault_Ok ||
                   !(Same(disk.file, kBefore) || Same(disk.file, kAfter))) {
            Fail(where, "the vault file is neither the old one nor the new one, whole");
        } else if (!(Same(disk.entries, kBefore) || Same(disk.entries, kBetween[0]) ||
                     Same(disk.entries, kBetween[1]) || Same(disk.entries, kAfter))) {
            Fail(where, "the files load as no state the run passed through");
        } else if (closed && !Same(disk.entries, kAfter)) {
            Fail(where, "the close had returned, and its changes are lost");
        } else if (closed && !journal && !Same(disk.file, kAfter)) {
            Fail(where, "the journal is gone before the new file is in place");
        } else if (closed && !lock && journal) {
            Fail(where, "the lock is released before the journal is gone");
        }
    }

    int Main() {
        if (!Prepare()) {
            fprintf(stderr, "save_kill_points: cannot prepare %s\n", prepared.c_str());
            return 1;
        }
        std::string errors;
        amx = work + "/run.amx";
        std::string source = work + "/run.sma";
        if (!WriteFileBytes(source, kScript) ||
            !CompileScript(args.compiler, args.includes, source, amx, &errors)) {
            fprintf(stderr, "save_kill_points: the script does not compile:\n%s", errors.c_str());
            return 1;
        }
        std::string data = work + "/data";
        HostResult count =
            Run(data, {"LD_PRELOAD=" + args.shim, "COFRIN_FAULT_REPORT=" + work + "/counts"});
        DiskEntries final = ReadVaultDisk(data + "/vault", "w").file;
        if (count.exitCode != 0 || !Same(final, kAfter)) {
            fprintf(stderr, "save_kill_points: the run without a kill failed:\n%s",
                    count.err.c_str());
            return 1;
        }
        ShimReport report = ReadShimReport(work + "/counts");
        for (const char* op : kShimOps) {
            for (long k = 1; k <= report.counts[op]; k++) {
                for (const char* action : {"kill", "killafter"}) {
                    std::string where = std::string(action) + " at " + op + " " + std::to_string(k);
                    HostResult r =
                        Run(data, {"LD_PRELOAD=" + args.shim, std::string("COFRIN_FAULT_OP=") + op,
                                   "COFRIN_FAULT_AT=" + std::to_string(k),
                                   std::string("COFRIN_FAULT_ACTION=") + action});
                    runs++;
                    Judge(where, data, r);
                }
            }
        }
        if (!args.quiet || failures) {
            printf("save_kill_points: %ld kill points, %ld failures\n", runs, failures);
        }
        return failures == 0 && runs > 0 ? 0 : 1;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Driver d;
    if (!ParseHarnessArgs(argc, argv, {}, &d.args) || d.args.shim.empty()) {
        fprintf(stderr,
                "usage: save_kill_points --host PATH --compiler EMBRYO_CC --include DIR... "
                "--shim PATH --workdir DIR [--quiet]\n");
        return 2;
    }
    d.work = PrepareWorkdir("save_kill_points", &d.args);
    if (d.work.empty()) {
        return 1;
    }
    return d.Main();
}
