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
#include "HarnessArgs.h"
#include "HostRun.h"
#include "PawnScript.h"
#include "Plan.h"
#include "ShimReport.h"
#include "Verdict.h"

using namespace crash;

namespace {

struct Options {
    HarnessArgs common;
    long killPoints = 100;
    size_t maxOps = 300;
};

bool ParseArgs(int argc, char** argv, Options* o) {
    const std::vector<HarnessOption> own = {
        {"--kill-points", true, [o](const char* v) { o->killPoints = atol(v); }},
        {"--max-ops", true, [o](const char* v) { o->maxOps = static_cast<size_t>(atol(v)); }},
    };
    const HarnessArgs& c = o->common;
    return ParseHarnessArgs(argc, argv, own, &o->common) && !c.host.empty() &&
           !c.compiler.empty() && !c.workdir.empty() && o->killPoints > 0;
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

// Everything the runs share: the paths, the vaults' durable state after the
// last run, the running totals.
struct Harness {
    Options opt;
    const Universe& u = DefaultUniverse();
    std::string work, data, vaultDir, countData, source, script;
    size_t bufferBytes = 4096;  // stdio's buffer for the journals
    // What the files held after the last run: the next Open replays the
    // journal over the vault file, and saves the result.
    std::vector<VaultStart> durable;
    Stats st;
    double secondsPerOp = 50e-6;
    std::mt19937 rng;
};

// One generated run: its operations, what the model says of them, how it
// ends and the script that performs it.
struct Run {
    std::mt19937 rng;
    std::vector<Op> plan;
    Clock clock;
    Simulation sim;
    Ending ending = Ending::CleanEnd;
    ScriptOptions script;
    HostCall call;
    std::string shimOp;  // "<operation> (before|after)" for a kill at an I/O call
};

bool Setup(Harness* h) {
    h->work = PrepareWorkdir("crash_harness", &h->opt.common);
    if (h->work.empty()) {
        return false;
    }
    h->data = h->work + "/data";
    h->vaultDir = h->data + "/vault";
    h->countData = h->work + "/count-data";
    h->source = h->work + "/run.sma";
    h->script = h->work + "/run.amx";
    mkdir(h->data.c_str(), 0755);
    struct stat dirStat;
    if (stat(h->data.c_str(), &dirStat) == 0 && dirStat.st_blksize > 0) {
        h->bufferBytes = static_cast<size_t>(dirStat.st_blksize);
    }
    h->durable.resize(h->u.vaults.size());
    h->rng.seed(h->opt.common.seed);
    return true;
}

bool Compile(const Harness& h, const std::string& what, const std::string& sma) {
    WriteFileBytes(h.source, sma);
    std::string errors;
    if (!CompileScript(h.opt.common.compiler, h.opt.common.includes, h.source, h.script, &errors)) {
        fprintf(stderr, "crash_harness: %s does not compile:\n%s", what.c_str(), errors.c_str());
        return false;
    }
    return true;
}

HostCall CallOf(const Harness& h) {
    HostCall call;
    call.host = h.opt.common.host;
    call.args = {"--datadir", h.data, h.script};
    call.workdir = h.work;
    return call;
}

// Step 1: the operations, the model's view of them, and how the run ends.
Run PlanRun(Harness* h) {
    Run run;
    run.rng.seed(h->rng());
    PlanShape shape;
    shape.ops = std::uniform_int_distribution<size_t>(20, h->opt.maxOps)(run.rng);
    run.plan = GeneratePlan(run.rng, h->u, shape);

    int32_t generated = static_cast<int32_t>(time(nullptr));
    run.clock.representative = generated;
    run.sim = Simulate(run.plan, h->durable, run.clock);

    int roll = std::uniform_int_distribution<int>(0, 99)(run.rng);
    run.ending = roll < 35   ? Ending::RandomKill
                 : roll < 65 ? Ending::HostCrash
                 : roll < 92 ? Ending::ShimKill
                             : Ending::CleanEnd;
    if (run.ending == Ending::ShimKill && h->opt.common.shim.empty()) {
        run.ending = Ending::HostCrash;
    }

    run.script.nowEarliest = generated - 2;
    run.script.nowLatest = generated + 3600;
    if (run.ending == Ending::HostCrash) {
        // Often right after an Open: the moment after a recovery.
        std::vector<size_t> afterOpens;
        for (size_t n = 0; n < run.plan.size(); n++) {
            if (run.plan[n].kind == OpKind::Open) {
                afterOpens.push_back(n + 1);
            }
        }
        if (std::uniform_int_distribution<int>(0, 3)(run.rng) == 0) {
            run.script.crashBefore = afterOpens[std::uniform_int_distribution<size_t>(
                0, afterOpens.size() - 1)(run.rng)];
            h->st.afterRecovery += run.script.crashBefore <= h->u.vaults.size();
        } else {
            run.script.crashBefore =
                std::uniform_int_distribution<size_t>(0, run.plan.size())(run.rng);
        }
    }
    return run;
}

// Step 2, for a kill at an I/O call: counts the calls of a run in a copy of
// the files, then aims the shim at one of them (a random kill when the count
// finds none).
void AimAtAnIoCall(Harness* h, Run* run) {
    RemoveTree(h->countData);
    CopyTree(h->data, h->countData);
    HostCall count = run->call;
    count.args = {"--datadir", h->countData, h->script};
    count.env = {"LD_PRELOAD=" + h->opt.common.shim,
                 "COFRIN_FAULT_MATCH=" + h->countData + "/vault",
                 "COFRIN_FAULT_REPORT=" + h->work + "/counts"};
    unlink((h->work + "/counts").c_str());
    HostResult cr = RunHost(count);
    std::map<std::string, long> counts = ReadShimReport(h->work + "/counts").counts;
    std::vector<std::string> candidates;
    for (const char* name : kShimOps) {
        if (counts[name] > 0) {
            candidates.push_back(name);
        }
    }
    if (cr.exitCode != 0 || candidates.empty()) {
        run->ending = Ending::RandomKill;
        return;
    }
    std::mt19937& rng = run->rng;
    std::string op =
        candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
    // When the last kill left journals, the first saves of this run are the
    // recoveries' saves: aim at them half the time.
    bool recovering = false;
    for (const VaultStart& d : h->durable) {
        recovering = recovering || !d.journal.empty();
    }
    if (recovering && std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
        const char* inSave[] = {"fwrite", "fflush", "fsync", "rename"};
        std::string pick = inSave[std::uniform_int_distribution<int>(0, 3)(rng)];
        if (counts[pick] > 0) {
            op = pick;
        }
    }
    long total = counts[op];
    long k = std::uniform_int_distribution<int>(0, 9)(rng) < 3 || recovering
                 ? std::uniform_int_distribution<long>(1, std::min(total, 3L))(rng)
                 : std::uniform_int_distribution<long>(1, total)(rng);
    bool after = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    run->call.env = {"LD_PRELOAD=" + h->opt.common.shim,
                     "COFRIN_FAULT_MATCH=" + h->vaultDir,
                     "COFRIN_FAULT_OP=" + op,
                     "COFRIN_FAULT_AT=" + std::to_string(k),
                     std::string("COFRIN_FAULT_ACTION=") + (after ? "killafter" : "kill"),
                     "COFRIN_FAULT_REPORT=" + h->work + "/fired"};
    unlink((h->work + "/fired").c_str());
    run->shimOp = op + (after ? " (after)" : " (before)");
}

// Step 4: every vault's files against the model; the files become the
// durable state the next run starts from.
void JudgeFiles(Harness* h, const Run& run, const HostResult& r, const Progress& progress,
                const std::string& context) {
    Stats& st = h->st;
    const std::string& vaultDir = h->vaultDir;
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
    if (run.ending == Ending::ShimKill && r.killedBySignal) {
        ShimReport fired = ReadShimReport(h->work + "/fired");
        if (!fired.fired.empty()) {
            killedAt = fired.fired.back().first + " " + fired.fired.back().second;
        }
    }
    const Universe& u = h->u;
    for (size_t v = 0; v < u.vaults.size(); v++) {
        VaultDisk disk = ReadVaultDisk(vaultDir, u.vaults[v]);
        bool inSave = KilledInSave(killedAt, u.vaults[v]);
        st.inSave += inSave;
        st.vaultsCompared++;
        st.entriesCompared += static_cast<long>(disk.entries.size());
        std::string journal = ReadFileBytes(vaultDir + "/" + u.vaults[v] + ".journal");
        std::string shape = JournalShapeProblem(journal, u.keys);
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
        Verdict verdict = JudgeAfterKill(run.sim.tracks[v], disk.entries, progress, run.clock,
                                         h->bufferBytes, inSave);
        if (verdict.outcome != Outcome::Ok) {
            (verdict.outcome == Outcome::Loss ? st.losses : st.corruptions)++;
            fprintf(stderr, "crash_harness: %s, vault %s (%zu of %zu operations done): %s\n",
                    context.c_str(), u.vaults[v].c_str(), progress.done, run.plan.size(),
                    verdict.why.c_str());
        }
        h->durable[v] = VaultStart{FromDisk(disk.file), ParseJournal(journal)};
    }
}

// One run that a kill (or its clean end) stops, and the check of what it
// left. False when its script does not compile.
bool KillPointRun(Harness* h, long iteration) {
    Stats& st = h->st;
    st.runs++;
    Run run = PlanRun(h);
    if (!Compile(*h, "run " + std::to_string(iteration) + ": the script",
                 WriteScript(h->u, run.plan, run.sim, run.script))) {
        return false;
    }
    run.call = CallOf(*h);
    if (run.ending == Ending::ShimKill) {
        AimAtAnIoCall(h, &run);
    }
    if (run.ending == Ending::RandomKill) {
        double estimate = h->secondsPerOp * static_cast<double>(run.plan.size()) * 1.2;
        run.call.killAfterGo = std::uniform_real_distribution<double>(0, estimate)(run.rng);
    }

    // Step 3: the run itself.
    HostResult r = RunHost(run.call);
    std::string context = "run " + std::to_string(iteration) + " (" +
                          kEndingNames[static_cast<int>(run.ending)] +
                          (run.shimOp.empty() ? "" : " " + run.shimOp) + ")";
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
        h->secondsPerOp =
            0.7 * h->secondsPerOp + 0.3 * r.secondsAfterGo / static_cast<double>(run.plan.size());
    }
    long before = st.losses + st.corruptions;
    CountBadLines(r.out, &st, h->opt.common.quiet, context);

    Progress progress;
    if (!r.killedBySignal) {
        progress.done = progress.limit = run.plan.size() + 1;
        st.cleanEnds++;
    } else if (run.ending == Ending::HostCrash) {
        progress.done = progress.limit = run.script.crashBefore;
    } else {
        progress.done = OperationsDone(r.out);
        progress.limit = run.plan.size() + 1;
    }
    if (r.killedBySignal) {
        st.killPoints++;
        st.byEnding[static_cast<int>(run.ending)]++;
        if (!run.shimOp.empty()) {
            st.shimKills[run.shimOp]++;
        }
    }
    st.checksByHost += static_cast<long>(ChecksIn(run.plan, progress.done));
    run.clock.earliest = r.clockBefore;
    run.clock.latest = r.clockAfter;

    JudgeFiles(h, run, r, progress, context);

    failed = failed || st.losses + st.corruptions > before;
    if (failed && st.failuresKept < 3) {
        std::string keep = h->work + "/failure-" + std::to_string(iteration);
        CopyTree(h->data, keep);
        WriteFileBytes(keep + "/run.sma", ReadFileBytes(h->source));
        WriteFileBytes(keep + "/stdout", r.out);
        fprintf(stderr, "crash_harness: kept the files and script in %s\n", keep.c_str());
        st.failuresKept++;
    }
    if (!h->opt.common.quiet && st.runs % 100 == 0) {
        fprintf(stderr, "crash_harness: %ld runs, %ld kill points\n", st.runs, st.killPoints);
    }
    return true;
}

// A last, clean run: the host must show the final state, and its unload
// must leave exactly that in the vault files and no journal. False when its
// script does not compile.
bool FinalRun(Harness* h) {
    Stats& st = h->st;
    PlanShape shape;
    shape.ops = 0;
    std::mt19937 runRng(h->rng());
    std::vector<Op> plan = GeneratePlan(runRng, h->u, shape);
    Clock clock;
    Simulation sim = Simulate(plan, h->durable, clock);
    if (!Compile(*h, "the final script", WriteScript(h->u, plan, sim, ScriptOptions()))) {
        return false;
    }
    HostResult r = RunHost(CallOf(*h));
    if (r.exitCode != 0 || r.out.find("end\n") == std::string::npos) {
        fprintf(stderr, "crash_harness: the final run failed\n%s", r.err.c_str());
        st.hostFailures++;
    }
    CountBadLines(r.out, &st, h->opt.common.quiet, "final run");
    st.checksByHost += static_cast<long>(ChecksIn(plan, plan.size()));
    for (size_t v = 0; v < h->u.vaults.size(); v++) {
        VaultDisk disk = ReadVaultDisk(h->vaultDir, h->u.vaults[v]);
        std::string why;
        st.vaultsCompared++;
        st.entriesCompared += static_cast<long>(disk.file.size());
        if (disk.journal || !SameEntries(Recovered(h->durable[v]), disk.file, clock, &why)) {
            fprintf(stderr, "crash_harness: after the final run, %s: %s\n", h->u.vaults[v].c_str(),
                    disk.journal ? "a journal is left" : why.c_str());
            st.corruptions++;
        }
    }
    return true;
}

void PrintReport(const Harness& h) {
    const Stats& st = h.st;
    printf("crash_harness: seed %u, %ld runs\n", h.opt.common.seed, st.runs);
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
}

}  // namespace

int main(int argc, char** argv) {
    Harness h;
    if (!ParseArgs(argc, argv, &h.opt)) {
        fprintf(stderr,
                "usage: crash_harness --host PATH --compiler EMBRYO_CC --include DIR...\n"
                "                     --workdir DIR [--kill-points N] [--seed S] [--shim PATH]\n"
                "                     [--max-ops N] [--quiet]\n");
        return 2;
    }
    if (!Setup(&h)) {
        return 2;
    }
    for (long iteration = 0; h.st.killPoints < h.opt.killPoints; iteration++) {
        if (iteration > 3 * h.opt.killPoints + 20) {
            fprintf(stderr, "crash_harness: too few runs ended by a kill\n");
            h.st.hostFailures++;
            break;
        }
        if (!KillPointRun(&h, iteration)) {
            return 2;
        }
    }
    if (!FinalRun(&h)) {
        return 2;
    }
    PrintReport(h);
    const Stats& st = h.st;
    bool passed = st.losses + st.corruptions + st.hostFailures == 0;
    if (passed) {
        RemoveTree(h.work);
    }
    return passed ? 0 : 1;
}
