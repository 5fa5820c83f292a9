// crash_harness: kills zarvo-host at random points of random runs over a few
// vaults and checks, each time, that the files left behind hold exactly what
// had reached them.
//
// Every run is a generated script: it opens the vaults, checks every key
// against what the files held after the previous kill (so the host's view of
// a recovery is checked too), then performs random operations. The run is
// ended in one of four ways:
//   - SIGKILL from the harness, a random time after the script started;
//   - host_crash() before a chosen operation (often right after the Opens,
//     which replay and save what the last kill left);
//   - SIGKILL from the fault shim just before or after the k-th call of one
//     file operation (fopen, fwrite, fclose, fflush, fsync, rename, unlink,
//     ftruncate) on a vault file: inside saves and recoveries;
//   - not at all: the host unloads and saves everything.
// Then, before anything reopens them, the harness reads the files with the
// module's own loader and replay and compares the result with its model
// (Verdict.h): the state must be one the run passed through, no older than
// what the run had certainly put into a file.
//
//   crash_harness --host PATH --compiler EMBRYO_CC --include DIR...
//                 --workdir DIR [--kill-points N] [--seed S] [--shim PATH]
//                 [--max-ops N] [--quiet]
// Scripts are compiled once, beforehand, so that the host runs (and the
// shim watches) the script alone.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "DiskState.h"
#include "HostRun.h"
#include "PawnScript.h"
#include "Plan.h"
#include "ShimReport.h"
#include "Verdict.h"

using namespace crash;

namespace {

struct Options {
    std::string host, compiler, workdir, shim;
    std::vector<std::string> includes;
    long killPoints = 100;
    unsigned seed = 1;
    size_t maxOps = 300;
    bool quiet = false;
};

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--host" && more) {
            o->host = argv[++i];
        } else if (a == "--compiler" && more) {
            o->compiler = argv[++i];
        } else if (a == "--include" && more) {
            o->includes.push_back(argv[++i]);
        } else if (a == "--workdir" && more) {
            o->workdir = argv[++i];
        } else if (a == "--shim" && more) {
            o->shim = argv[++i];
        } else if (a == "--kill-points" && more) {
            o->killPoints = atol(argv[++i]);
        } else if (a == "--seed" && more) {
            o->seed = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        } else if (a == "--max-ops" && more) {
            o->maxOps = static_cast<size_t>(atol(argv[++i]));
        } else if (a == "--quiet") {
            o->quiet = true;
        } else {
            return false;
        }
    }
    return !o->host.empty() && !o->compiler.empty() && !o->workdir.empty() && o->killPoints > 0;
}

enum class Ending { RandomKill, HostCrash, ShimKill, CleanEnd };
const char* const kEndingNames[] = {"random SIGKILL", "host_crash()", "SIGKILL at an I/O call",
                                    "no kill"};

struct Stats {
    long runs = 0, killPoints = 0, cleanEnds = 0;
    long byEnding[4] = {0, 0, 0, 0};
    long afterRecovery = 0;
    std::map<std::string, long> shimKills;
    long vaultsCompared = 0, entriesCompared = 0, checksByHost = 0, inSave = 0;
    long losses = 0, corruptions = 0, hostFailures = 0;
    long failuresKept = 0;
};

// Whether a kill at `killedAt` ("<operation> <path>", from the shim) came
// inside a save of vault `name`: at a call on its temporary file, or at the
// rename that puts it in place.
bool KilledInSave(const std::string& killedAt, const std::string& name) {
    size_t space = killedAt.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    std::string op = killedAt.substr(0, space), path = killedAt.substr(space + 1);
    std::string file = path.substr(path.rfind('/') + 1);
    return file == name + ".vault.tmp" || (op == "rename" && file == name + ".vault");
}

// A BAD line of a check that found nothing where an entry belongs is a loss.
void CountBadLines(const std::string& out, Stats* st, bool quiet, const std::string& context) {
    size_t at = 0;
    while ((at = out.find("BAD ", at)) != std::string::npos) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        bool loss = line.find("found 0") != std::string::npos &&
                    line.find("expected 1") != std::string::npos;
        (loss ? st->losses : st->corruptions)++;
        if (!quiet || st->losses + st->corruptions <= 20) {
            fprintf(stderr, "crash_harness: %s: the host saw: %s\n", context.c_str(), line.c_str());
        }
        at = end;
    }
}

size_t ChecksIn(const std::vector<Op>& plan, size_t upTo) {
    size_t n = 0;
    for (size_t i = 0; i < plan.size() && i < upTo; i++) {
        n += plan[i].kind == OpKind::Check;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        fprintf(stderr,
                "usage: crash_harness --host PATH --compiler EMBRYO_CC --include DIR...\n"
                "                     --workdir DIR [--kill-points N] [--seed S] [--shim PATH]\n"
                "                     [--max-ops N] [--quiet]\n");
        return 2;
    }
    // The host runs in the work directory: every path it gets is absolute.
    for (std::string* path : {&opt.host, &opt.compiler, &opt.shim}) {
        char full[4096];
        if (!path->empty() && path->find('/') != std::string::npos &&
            realpath(path->c_str(), full)) {
            *path = full;
        }
    }
    const Universe& u = DefaultUniverse();
    RemoveTree(opt.workdir);
    MakeDirs(opt.workdir);
    char resolved[4096];
    if (!realpath(opt.workdir.c_str(), resolved)) {
        fprintf(stderr, "crash_harness: cannot use %s\n", opt.workdir.c_str());
        return 2;
    }
    const std::string work = resolved;
    const std::string data = work + "/data", vaultDir = data + "/vault";
    const std::string countData = work + "/count-data";
    const std::string source = work + "/run.sma", script = work + "/run.amx";
    mkdir(data.c_str(), 0755);
    struct stat dirStat;
    size_t bufferBytes = stat(data.c_str(), &dirStat) == 0 && dirStat.st_blksize > 0
                             ? static_cast<size_t>(dirStat.st_blksize)
                             : 4096;

    // What the files held after the last run: the next Open replays the
    // journal over the vault file, and saves the result.
    std::vector<VaultStart> durable(u.vaults.size());
    Stats st;
    double secondsPerOp = 50e-6;
    std::mt19937 rng(opt.seed);

    for (long iteration = 0; st.killPoints < opt.killPoints; iteration++) {
        if (iteration > 3 * opt.killPoints + 20) {
            fprintf(stderr, "crash_harness: too few runs ended by a kill\n");
            st.hostFailures++;
            break;
        }
        st.runs++;
        std::mt19937 runRng(rng());
        PlanShape shape;
        shape.ops = std::uniform_int_distribution<size_t>(20, opt.maxOps)(runRng);
        std::vector<Op> plan = GeneratePlan(runRng, u, shape);

        int32_t generated = static_cast<int32_t>(time(nullptr));
        Clock clock;
        clock.representative = generated;
        Simulation sim = Simulate(plan, durable, clock);

        int roll = std::uniform_int_distribution<int>(0, 99)(runRng);
        Ending ending = roll < 35   ? Ending::RandomKill
                        : roll < 65 ? Ending::HostCrash
                        : roll < 92 ? Ending::ShimKill
                                    : Ending::CleanEnd;
        if (ending == Ending::ShimKill && opt.shim.empty()) {
            ending = Ending::HostCrash;
        }

        ScriptOptions so;
        so.nowEarliest = generated - 2;
        so.nowLatest = generated + 3600;
        if (ending == Ending::HostCrash) {
            // Often right after an Open: the moment after a recovery.
            std::vector<size_t> afterOpens;
            for (size_t n = 0; n < plan.size(); n++) {
                if (plan[n].kind == OpKind::Open) {
                    afterOpens.push_back(n + 1);
                }
            }
            if (std::uniform_int_distribution<int>(0, 3)(runRng) == 0) {
                so.crashBefore = afterOpens[std::uniform_int_distribution<size_t>(
                    0, afterOpens.size() - 1)(runRng)];
                st.afterRecovery += so.crashBefore <= u.vaults.size();
            } else {
                so.crashBefore = std::uniform_int_distribution<size_t>(0, plan.size())(runRng);
            }
        }
        WriteFileBytes(source, WriteScript(u, plan, sim, so));
        std::string errors;
        if (!CompileScript(opt.compiler, opt.includes, source, script, &errors)) {
            fprintf(stderr, "crash_harness: run %ld: the script does not compile:\n%s", iteration,
                    errors.c_str());
            return 2;
        }

        HostCall call;
        call.host = opt.host;
        call.args = {"--datadir", data, script};
        call.workdir = work;
        std::string shimOp;
        if (ending == Ending::ShimKill) {
            // Count the calls in a copy first, then kill at one of them.
            RemoveTree(countData);
            CopyTree(data, countData);
            HostCall count = call;
            count.args = {"--datadir", countData, script};
            count.env = {"LD_PRELOAD=" + opt.shim, "COFRIN_FAULT_MATCH=" + countData + "/vault",
                         "COFRIN_FAULT_REPORT=" + work + "/counts"};
            unlink((work + "/counts").c_str());
            HostResult cr = RunHost(count);
            std::map<std::string, long> counts = ReadShimReport(work + "/counts").counts;
            std::vector<std::string> candidates;
            for (const char* name : kShimOps) {
                if (counts[name] > 0) {
                    candidates.push_back(name);
                }
            }
            if (cr.exitCode != 0 || candidates.empty()) {
                ending = Ending::RandomKill;
            } else {
                shimOp = candidates[std::uniform_int_distribution<size_t>(
                    0, candidates.size() - 1)(runRng)];
                // When the last kill left journals, the first saves of this
                // run are the recoveries' saves: aim at them half the time.
                bool recovering = false;
                for (const VaultStart& d : durable) {
                    recovering = recovering || !d.journal.empty();
                }
                if (recovering && std::uniform_int_distribution<int>(0, 1)(runRng) == 0) {
                    const char* inSave[] = {"fwrite", "fflush", "fsync", "rename"};
                    std::string pick = inSave[std::uniform_int_distribution<int>(0, 3)(runRng)];
                    if (counts[pick] > 0) {
                        shimOp = pick;
                    }
                }
                long total = counts[shimOp];
                long k = std::uniform_int_distribution<int>(0, 9)(runRng) < 3 || recovering
                             ? std::uniform_int_distribution<long>(1, std::min(total, 3L))(runRng)
                             : std::uniform_int_distribution<long>(1, total)(runRng);
                bool after = std::uniform_int_distribution<int>(0, 1)(runRng) == 1;
                call.env = {"LD_PRELOAD=" + opt.shim,
                            "COFRIN_FAULT_MATCH=" + vaultDir,
                            "COFRIN_FAULT_OP=" + shimOp,
                            "COFRIN_FAULT_AT=" + std::to_string(k),
                            std::string("COFRIN_FAULT_ACTION=") + (after ? "killafter" : "kill"),
                            "COFRIN_FAULT_REPORT=" + work + "/fired"};
                unlink((work + "/fired").c_str());
                shimOp += after ? " (after)" : " (before)";
            }
        }
        if (ending == Ending::RandomKill) {
            double estimate = secondsPerOp * static_cast<double>(plan.size()) * 1.2;
            call.killAfterGo = std::uniform_real_distribution<double>(0, estimate)(runRng);
        }

        HostResult r = RunHost(call);
        std::string context = "run " + std::to_string(iteration) + " (" +
                              kEndingNames[static_cast<int>(ending)] +
                              (shimOp.empty() ? "" : " " + shimOp) + ")";
        bool failed = false;
        if (!r.killedBySignal && !(r.exitCode == 0 && r.out.find("end\n") != std::string::npos)) {
            fprintf(stderr, "crash_harness: %s: the host %s\n%s", context.c_str(),
                    r.hung     ? "hung"
                    : r.signal ? strsignal(r.signal)
                               : "failed",
                    r.err.c_str());
            st.hostFailures++;
            failed = true;
        }
        if (!r.killedBySignal && r.exitCode == 0) {
            secondsPerOp =
                0.7 * secondsPerOp + 0.3 * r.secondsAfterGo / static_cast<double>(plan.size());
        }
        long before = st.losses + st.corruptions;
        CountBadLines(r.out, &st, opt.quiet, context);

        Progress progress;
        if (!r.killedBySignal) {
            progress.done = progress.limit = plan.size() + 1;
            st.cleanEnds++;
        } else if (ending == Ending::HostCrash) {
            progress.done = progress.limit = so.crashBefore;
        } else {
            progress.done = OperationsDone(r.out);
            progress.limit = plan.size() + 1;
        }
        if (r.killedBySignal) {
            st.killPoints++;
            st.byEnding[static_cast<int>(ending)]++;
            if (!shimOp.empty()) {
                st.shimKills[shimOp]++;
            }
        }
        st.checksByHost += static_cast<long>(ChecksIn(plan, progress.done));

        clock.earliest = r.clockBefore;
        clock.latest = r.clockAfter;
        if (!FilesContaining(vaultDir, ".bad-").empty()) {
            fprintf(stderr, "crash_harness: %s: the module found a vault file it could not read\n",
                    context.c_str());
            st.corruptions++;
            for (const std::string& f : FilesContaining(vaultDir, ".bad-")) {
                unlink((vaultDir + "/" + f).c_str());
            }
        }
        // Where the shim killed it tells whether a vault was inside a save.
        std::string killedAt;
        if (ending == Ending::ShimKill && r.killedBySignal) {
            ShimReport fired = ReadShimReport(work + "/fired");
            if (!fired.fired.empty()) {
                killedAt = fired.fired.back().first + " " + fired.fired.back().second;
            }
        }
        for (size_t v = 0; v < u.vaults.size(); v++) {
            VaultDisk disk = ReadVaultDisk(vaultDir, u.vaults[v]);
            bool inSave = KilledInSave(killedAt, u.vaults[v]);
            st.inSave += inSave;
            st.vaultsCompared++;
            st.entriesCompared += static_cast<long>(disk.entries.size());
            std::string shape = JournalShapeProblem(
                ReadFileBytes(vaultDir + "/" + u.vaults[v] + ".journal"), u.keys);
            if (!shape.empty()) {
                fprintf(stderr, "crash_harness: %s: %s.journal: %s\n", context.c_str(),
                        u.vaults[v].c_str(), shape.c_str());
                st.corruptions++;
            }
            if (!disk.Loaded()) {
                fprintf(stderr, "crash_harness: %s: %s.vault does not load (result %u)\n",
                        context.c_str(), u.vaults[v].c_str(), static_cast<unsigned>(disk.load));
                st.corruptions++;
            }
            Verdict verdict =
                JudgeAfterKill(sim.tracks[v], disk.entries, progress, clock, bufferBytes, inSave);
            if (verdict.outcome != Outcome::Ok) {
                (verdict.outcome == Outcome::Loss ? st.losses : st.corruptions)++;
                fprintf(stderr, "crash_harness: %s, vault %s (%zu of %zu operations done): %s\n",
                        context.c_str(), u.vaults[v].c_str(), progress.done, plan.size(),
                        verdict.why.c_str());
            }
            durable[v] =
                VaultStart{FromDisk(disk.file),
                           ParseJournal(ReadFileBytes(vaultDir + "/" + u.vaults[v] + ".journal"))};
        }
        failed = failed || st.losses + st.corruptions > before;
        if (failed && st.failuresKept < 3) {
            std::string keep = work + "/failure-" + std::to_string(iteration);
            CopyTree(data, keep);
            WriteFileBytes(keep + "/run.sma", ReadFileBytes(source));
            WriteFileBytes(keep + "/stdout", r.out);
            fprintf(stderr, "crash_harness: kept the files and script in %s\n", keep.c_str());
            st.failuresKept++;
        }
        if (!opt.quiet && st.runs % 100 == 0) {
            fprintf(stderr, "crash_harness: %ld runs, %ld kill points\n", st.runs, st.killPoints);
        }
    }

    // A last, clean run: the host must show the final state, and its unload
    // must leave exactly that in the vault files and no journal.
    {
        PlanShape shape;
        shape.ops = 0;
        std::mt19937 runRng(rng());
        std::vector<Op> plan = GeneratePlan(runRng, u, shape);
        Clock clock;
        Simulation sim = Simulate(plan, durable, clock);
        WriteFileBytes(source, WriteScript(u, plan, sim, ScriptOptions()));
        std::string errors;
        if (!CompileScript(opt.compiler, opt.includes, source, script, &errors)) {
            fprintf(stderr, "crash_harness: the final script does not compile:\n%s",
                    errors.c_str());
            return 2;
        }
        HostCall call;
        call.host = opt.host;
        call.args = {"--datadir", data, script};
        call.workdir = work;
        HostResult r = RunHost(call);
        if (r.exitCode != 0 || r.out.find("end\n") == std::string::npos) {
            fprintf(stderr, "crash_harness: the final run failed\n%s", r.err.c_str());
            st.hostFailures++;
        }
        CountBadLines(r.out, &st, opt.quiet, "final run");
        st.checksByHost += static_cast<long>(ChecksIn(plan, plan.size()));
        for (size_t v = 0; v < u.vaults.size(); v++) {
            VaultDisk disk = ReadVaultDisk(vaultDir, u.vaults[v]);
            std::string why;
            st.vaultsCompared++;
            st.entriesCompared += static_cast<long>(disk.file.size());
            if (disk.journal || !SameEntries(Recovered(durable[v]), disk.file, clock, &why)) {
                fprintf(stderr, "crash_harness: after the final run, %s: %s\n", u.vaults[v].c_str(),
                        disk.journal ? "a journal is left" : why.c_str());
                st.corruptions++;
            }
        }
    }

    printf("crash_harness: seed %u, %ld runs\n", opt.seed, st.runs);
    printf(
        "kill points tried: %ld (%ld random SIGKILL, %ld host_crash(), %ld at an I/O call;"
        " %ld right after the recovering opens)\n",
        st.killPoints, st.byEnding[0], st.byEnding[1], st.byEnding[2], st.afterRecovery);
    if (!st.shimKills.empty()) {
        printf("  at I/O calls:");
        for (const auto& k : st.shimKills) {
            printf(" %s %ld;", k.first.c_str(), k.second);
        }
        printf("\n");
    }
    printf("runs that ended normally: %ld\n", st.cleanEnds);
    printf(
        "vaults compared: %ld (%ld killed inside one of their saves), entries compared: %ld,"
        " keys checked by the host: %ld\n",
        st.vaultsCompared, st.inSave, st.entriesCompared, st.checksByHost);
    printf("losses: %ld, corruptions: %ld, host failures: %ld\n", st.losses, st.corruptions,
           st.hostFailures);
    bool passed = st.losses + st.corruptions + st.hostFailures == 0;
    if (passed) {
        RemoveTree(work);
    }
    return passed ? 0 : 1;
}
