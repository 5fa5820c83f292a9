// fault_driver: runs one scripted run of zarvo-host again and again, each
// time with the fault shim failing one call of one file operation (the k-th
// fopen, fwrite, fclose, fflush, fsync, rename, unlink or ftruncate on a vault
// file, for every k the run makes), and checks what a fault-free reopen then
// finds.
//
// The run starts from prepared files: a vault with a journal an earlier
// crash left (so the first Open replays and saves it), a vault with a file
// only, and a new vault. Its operations change all three, close and reopen
// them; the host's unload saves the rest. Three kinds of fault:
//   fail    the k-th call fails with ENOSPC or EIO;
//   sticky  the k-th and every later call of that operation fail, as on a
//           full disk;
//   crash   as fail, and the script ends with host_crash() instead of the
//           host's unload.
// Afterwards each vault is opened and closed in-process by the module's own
// Cofrin class, with no fault. What it holds must be a state the run could
// have left (Verdict.h): the entries of a save that took place, then records
// the journal received after it. Which saves failed is not known, so every
// run of consecutive failed saves is allowed; unless the journal's own file
// was hit, or the host crashed, every record written after the last good
// save must be there. A vault no fault touched must hold exactly what the
// run left in memory.
//
//   fault_driver --host PATH --compiler EMBRYO_CC --include DIR... --shim PATH
//                --workdir DIR [--actions fail,sticky,crash] [--errnos alternate|both]
//                [--ops N] [--seed S] [--quiet]

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cofrin.h"
#include "FileRescue.h"
#include "VaultFile.h"
#include "DiskState.h"
#include "HarnessArgs.h"
#include "HostRun.h"
#include "Journal.h"
#include "PawnScript.h"
#include "Plan.h"
#include "ShimReport.h"
#include "Verdict.h"

using namespace crash;

namespace {

struct Options {
    HarnessArgs common;
    std::vector<std::string> actions = {"fail", "sticky", "crash"};
    bool bothErrnos = false;
    size_t ops = 60;
    std::string only;  // "op:k": that case alone, with the details of every check
};

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep)) {
        out.push_back(part);
    }
    return out;
}

bool ParseArgs(int argc, char** argv, Options* o) {
    o->common.seed = 5;
    const std::vector<HarnessOption> own = {
        {"--actions", true, [o](const char* v) { o->actions = Split(v, ','); }},
        {"--errnos", true, [o](const char* v) { o->bothErrnos = std::string(v) == "both"; }},
        {"--ops", true, [o](const char* v) { o->ops = static_cast<size_t>(atol(v)); }},
        {"--only", true, [o](const char* v) { o->only = v; }},
    };
    const HarnessArgs& c = o->common;
    return ParseHarnessArgs(argc, argv, own, &o->common) && !c.host.empty() &&
           !c.compiler.empty() && !c.shim.empty() && !c.workdir.empty();
}

VaultMap* MapOf(const std::vector<std::pair<std::string, DiskEntry>>& entries) {
    VaultMap* map = new VaultMap;
    for (const auto& e : entries) {
        StoreEntry(map, CharsAndLength(e.first.c_str()), e.second.value.c_str(),
                   e.second.value.size(), e.second.stamp);
    }
    return map;
}

// cv0: a file and a journal left by a crash; cv1: a file; cv2: nothing.
bool PrepareStart(const std::string& vaultDir, const Universe& u) {
    const std::vector<std::string>& k = u.keys;
    std::unique_ptr<VaultMap> first(MapOf({{k[0], {MakeValue(30, 1), 0}},
                                           {k[1], {MakeValue(900, 2), 1700000000}},
                                           {k[2], {MakeValue(5, 3), 500}},
                                           {k[13], {MakeValue(12, 4), 0}}}));
    std::unique_ptr<VaultMap> second(MapOf({{k[3], {MakeValue(2000, 5), 0}},
                                            {k[12], {"", 1700000001}},
                                            {k[14], {MakeValue(40, 6), -5}}}));
    std::string cv0 = vaultDir + "/" + u.vaults[0] + ".vault";
    std::string cv1 = vaultDir + "/" + u.vaults[1] + ".vault";
    if (!WriteVaultFile(cv0.c_str(), *first) || !WriteVaultFile(cv1.c_str(), *second)) {
        return false;
    }
    Journal j(JournalPathFor(cv0.c_str()).chars());
    if (!j.Begin()) {
        return false;
    }
    std::string big = MakeValue(3000, 7);
    j.Write_Insert(k[4].c_str(), big.c_str(), 1700000002);
    j.Write_Remove(k[0].c_str());
    j.Write_Prune(0, 1000);
    j.Write_Insert(k[5].c_str(), "", 0);
    return j.End();
}

std::vector<VaultStart> ReadStart(const std::string& vaultDir, const Universe& u) {
    std::vector<VaultStart> start;
    for (const std::string& name : u.vaults) {
        VaultDisk disk = ReadVaultDisk(vaultDir, name);
        std::string journal =
            ReadFileBytes(JournalPathFor((vaultDir + "/" + name + ".vault").c_str()).chars());
        start.push_back(VaultStart{FromDisk(disk.file), ParseJournal(journal)});
    }
    return start;
}

// Ends the plan with every vault open and receiving more than a stdio buffer
// of records, so that what a fault does to the journal's writing reaches the
// file before the crash script's host_crash().
void AppendLongEpochs(std::vector<Op>* plan, const Universe& u) {
    std::vector<bool> open(u.vaults.size(), false);
    for (const Op& op : *plan) {
        if (op.kind == OpKind::Open || op.kind == OpKind::Close) {
            open[op.vault] = op.kind == OpKind::Open;
        }
    }
    for (size_t v = 0; v < u.vaults.size(); v++) {
        if (!open[v]) {
            Op op;
            op.kind = OpKind::Open;
            op.vault = static_cast<int>(v);
            plan->push_back(op);
        }
    }
    for (int round = 0; round < 6; round++) {
        for (size_t v = 0; v < u.vaults.size(); v++) {
            Op op;
            op.vault = static_cast<int>(v);
            op.key = (round * 5 + static_cast<int>(v)) % static_cast<int>(u.keys.size());
            op.kind = round % 3 == 2 ? OpKind::PSet : OpKind::Set;
            op.length = 900 + 37 * static_cast<size_t>(round);
            op.seed = round * 3 + static_cast<int>(v);
            plan->push_back(op);
            op.kind = round % 2 ? OpKind::Remove : OpKind::Touch;
            op.key = (op.key + 3) % static_cast<int>(u.keys.size());
            op.a = 1000000000;
            plan->push_back(op);
        }
    }
}

// ---- One case.

struct Case {
    std::string action, op, err;
    long k;
};

std::string Describe(const Case& c) {
    return c.action + " " + c.op + " #" + std::to_string(c.k) + " (" + c.err + ")";
}

// What a fault-free reopen of one vault shows, and whether closing it again
// leaves exactly that in its file and no journal.
struct Reopened {
    DiskEntries entries;
    bool closedCleanly = false;
};

Reopened ReopenAndClose(const std::string& vaultDir, const std::string& name) {
    Reopened r;
    std::string path = vaultDir + "/" + name + ".vault";
    {
        Cofrin vault(path.c_str());
        vault.Open();
        r.entries = DiskEntriesOf(vault.Entries());
        vault.Close();
    }
    VaultDisk after = ReadVaultDisk(vaultDir, name);
    std::string why;
    r.closedCleanly = !after.journal && after.Loaded() &&
                      SameEntries(FromDisk(r.entries), after.file, Clock(), &why);
    return r;
}

struct VaultFaults {
    bool any = false;
    bool journal = false;  // the journal's own file was hit
};

std::vector<VaultFaults> Classify(const ShimReport& report, const Universe& u) {
    std::vector<VaultFaults> out(u.vaults.size());
    for (const auto& fired : report.fired) {
        const std::string& path = fired.second;
        for (size_t v = 0; v < u.vaults.size(); v++) {
            if (path.find("/" + u.vaults[v] + ".") == std::string::npos) {
                continue;
            }
            out[v].any = true;
            out[v].journal = out[v].journal || path.find(".journal") != std::string::npos;
        }
    }
    return out;
}

// Every failing run of consecutive save attempts of vault v, and none.
std::vector<SaveFailures> Hypotheses(size_t vaults, size_t v, size_t attempts) {
    std::vector<SaveFailures> out(1);
    for (size_t first = 0; first < attempts; first++) {
        for (size_t last = first; last < attempts; last++) {
            SaveFailures f;
            f.failing.assign(vaults, {1, 0});
            f.failing[v] = {first, last};
            out.push_back(f);
        }
    }
    return out;
}

// A file the module could not open at Open is copied (a vault file) or moved
// (a journal) aside to "<file>.bad-<time>", and the vault goes on without
// its contents. The copy must be whole: a vault file that loads, a journal
// whose every byte is in complete records.
bool SetAsideCopiesAreWhole(const std::string& vaultDir, const std::string& name,
                            std::string* why) {
    for (const std::string& f : FilesContaining(vaultDir, name + ".")) {
        if (f.find(".bad-") == std::string::npos) {
            continue;
        }
        std::string path = vaultDir + "/" + f;
        if (f.find(".vault.bad-") != std::string::npos) {
            VaultMap map;
            if (ReadVaultFile(path.c_str(), &map) != Vault_Ok) {
                *why = f + " does not load";
                return false;
            }
        } else {
            size_t bytes = 0;
            for (const Record& r : ParseJournal(ReadFileBytes(path))) {
                bytes += r.Bytes();
            }
            if (bytes != ReadFileBytes(path).size()) {
                *why = f + " is not a journal of complete records";
                return false;
            }
        }
    }
    return true;
}

struct Stats {
    long setAside = 0;
    long cases = 0, losses = 0, corruptions = 0, hostFailures = 0, refusedOpens = 0;
    long faultsFired = 0;
    std::map<std::string, long> byAction, byOp;
};

// What every case shares: the paths, the one run's plan and scripts, what
// the model says of it without faults, and the totals.
struct Driver {
    Options opt;
    const Universe& u = DefaultUniverse();
    std::string work, start, data, vaultDir, report;
    std::vector<VaultStart> starting;
    std::vector<Op> plan;
    Clock clock;
    std::map<std::string, std::string> scripts;  // "clean", "crash" -> compiled script
    std::map<std::string, long> counts;          // calls per operation of the clean run
    Stats st;
};

// Step 1: the starting files, the run's operations and its two scripts, one
// ending with the host's unload, one with host_crash().
bool Setup(Driver* d) {
    d->work = PrepareWorkdir("fault_driver", &d->opt.common);
    if (d->work.empty()) {
        return false;
    }
    d->start = d->work + "/start";
    d->data = d->work + "/data";
    d->vaultDir = d->data + "/vault";
    d->report = d->work + "/report";
    mkdir(d->start.c_str(), 0755);
    mkdir((d->start + "/vault").c_str(), 0755);
    if (!PrepareStart(d->start + "/vault", d->u)) {
        fprintf(stderr, "fault_driver: cannot prepare the vault files\n");
        return false;
    }
    d->starting = ReadStart(d->start + "/vault", d->u);

    std::mt19937 rng(d->opt.common.seed);
    PlanShape shape;
    shape.ops = d->opt.ops;
    shape.checks = false;  // what a run holds in memory after a fault is not the model's to say
    shape.bigValues = 0.4;
    d->plan = GeneratePlan(rng, d->u, shape);
    AppendLongEpochs(&d->plan, d->u);

    int32_t generated = static_cast<int32_t>(time(nullptr));
    d->clock.representative = generated;
    Simulation plain = Simulate(d->plan, d->starting, d->clock);

    for (bool crashAtEnd : {false, true}) {
        ScriptOptions so;
        so.crashAtEnd = crashAtEnd;
        so.checkPrunes = false;
        std::string name = crashAtEnd ? "crash" : "clean";
        std::string source = d->work + "/" + name + ".sma", amx = d->work + "/" + name + ".amx";
        WriteFileBytes(source, WriteScript(d->u, d->plan, plain, so));
        std::string errors;
        if (!CompileScript(d->opt.common.compiler, d->opt.common.includes, source, amx, &errors)) {
            fprintf(stderr, "fault_driver: the script does not compile:\n%s", errors.c_str());
            return false;
        }
        d->scripts[name] = amx;
    }
    return true;
}

// One run of a script over a fresh copy of the starting files, the shim
// watching and, with `env`, failing.
HostResult RunCase(const Driver& d, const std::string& amx, const std::vector<std::string>& env) {
    RemoveTree(d.data);
    CopyTree(d.start, d.data);
    unlink(d.report.c_str());
    HostCall call;
    call.host = d.opt.common.host;
    call.args = {"--datadir", d.data, amx};
    call.workdir = d.work;
    call.env = {"LD_PRELOAD=" + d.opt.common.shim, "COFRIN_FAULT_MATCH=" + d.vaultDir,
                "COFRIN_FAULT_REPORT=" + d.report};
    call.env.insert(call.env.end(), env.begin(), env.end());
    return RunHost(call);
}

// Step 2: how many calls of each operation the script makes. The crash
// script makes the same ones, but for the unload's; a fault after its end
// never fires, and the case is a plain crash.
bool CountCalls(Driver* d) {
    for (const auto& s : d->scripts) {
        HostResult r = RunCase(*d, s.second, {});
        bool ok = s.first == "crash" ? r.killedBySignal : r.exitCode == 0;
        if (!ok) {
            fprintf(stderr, "fault_driver: the %s run fails without a fault:\n%s", s.first.c_str(),
                    r.err.c_str());
            return false;
        }
        if (s.first == "clean") {
            d->counts = ReadShimReport(d->report).counts;
        }
    }
    return true;
}

// Step 4, for one vault of one case: a fault-free reopen must show a state
// the run could have left.
void JudgeVault(Driver* d, const Case& c, size_t v, const HostResult& r, const ShimReport& shim,
                const std::vector<VaultFaults>& faults, const std::set<size_t>& failedOpens) {
    Stats& st = d->st;
    const Universe& u = d->u;
    const std::string& vaultDir = d->vaultDir;
    const std::vector<Op>& plan = d->plan;
    const Options& opt = d->opt;
    bool setAside = false;
    for (const std::string& f : FilesContaining(vaultDir, u.vaults[v] + ".")) {
        setAside = setAside || f.find(".bad-") != std::string::npos;
    }
    if (setAside) {
        std::string why;
        if (SetAsideCopiesAreWhole(vaultDir, u.vaults[v], &why)) {
            st.setAside++;
        } else {
            st.corruptions++;
            fprintf(stderr, "fault_driver: %s, vault %s: %s\n", Describe(c).c_str(),
                    u.vaults[v].c_str(), why.c_str());
        }
        return;
    }
    std::string shape =
        JournalShapeProblem(ReadFileBytes(vaultDir + "/" + u.vaults[v] + ".journal"), u.keys);
    if (!shape.empty()) {
        st.corruptions++;
        fprintf(stderr, "fault_driver: %s, vault %s: the journal: %s\n", Describe(c).c_str(),
                u.vaults[v].c_str(), shape.c_str());
    }
    Reopened reopened = ReopenAndClose(vaultDir, u.vaults[v]);
    bool anyPrefix = c.action == "crash" || faults[v].journal;
    bool unload = c.action != "crash";
    Simulation sim = Simulate(plan, d->starting, d->clock, SaveFailures(), failedOpens, unload);
    // A failed save makes the next Open save once more.
    size_t attempts = sim.tracks[v].saveEvents + 1;
    for (const Op& o : plan) {
        attempts += o.kind == OpKind::Open && o.vault == static_cast<int>(v);
    }
    std::vector<SaveFailures> hypotheses =
        faults[v].any ? Hypotheses(u.vaults.size(), v, attempts) : std::vector<SaveFailures>(1);
    bool ok = false, older = false;
    std::string why;
    for (const SaveFailures& h : hypotheses) {
        Simulation hs = Simulate(plan, d->starting, d->clock, h, failedOpens, unload);
        const Track& t = hs.tracks[v];
        const Track::Save& last = t.saves.back();
        std::string diff;
        if (MatchesSomePrefix(last.state, t, last.chainStart, t.records.size(),
                              anyPrefix ? 0 : t.records.size() - last.chainStart, reopened.entries,
                              d->clock, &diff)) {
            ok = true;
            break;
        }
        if (why.empty()) {
            why = diff;
        }
        older = older || MatchesSomePrefix(last.state, t, last.chainStart, t.records.size(), 0,
                                           reopened.entries, d->clock, nullptr);
    }
    if (!ok) {
        (older ? st.losses : st.corruptions)++;
    }
    if (!opt.only.empty()) {
        const Track& t = sim.tracks[v];
        fprintf(stderr, "---- %s after the reopen:\n%s", u.vaults[v].c_str(),
                Listing(reopened.entries).c_str());
        fprintf(stderr, "---- the model's last save, if all succeed:\n%s",
                Listing(t.saves.back().state).c_str());
        for (size_t k = 0; k < t.saves.size(); k++) {
            fprintf(stderr, "save %zu at op %zd, records from %zu\n", k,
                    static_cast<ssize_t>(t.saves[k].op), t.saves[k].chainStart);
        }
        for (size_t i = 0; i < t.records.size(); i++) {
            fprintf(stderr, "record %zu (op %zd): %s\n", i, static_cast<ssize_t>(t.recordOps[i]),
                    Listing(t.records[i]).c_str());
        }
        for (const auto& f : shim.fired) {
            fprintf(stderr, "fired %s %s\n", f.first.c_str(), f.second.c_str());
        }
        fprintf(stderr, "stdout:\n%s", r.out.c_str());
    }
    if (!reopened.closedCleanly) {
        st.corruptions++;
        why += "; a fault-free close did not leave exactly those entries";
    }
    if ((!ok || !reopened.closedCleanly) &&
        (!opt.common.quiet || st.losses + st.corruptions <= 30)) {
        std::string fired;
        for (const auto& f : shim.fired) {
            fired += " " + f.first + ":" + f.second.substr(f.second.rfind('/') + 1);
        }
        fprintf(stderr, "fault_driver: %s, vault %s: %s: %s [faults:%s]\n", Describe(c).c_str(),
                u.vaults[v].c_str(),
                ok      ? "bad close"
                : older ? "loss"
                        : "corruption",
                why.c_str(), fired.substr(0, 300).c_str());
    }
}

// Step 3: one case, the run with its one fault, then every vault judged.
void FaultCase(Driver* d, const Case& c) {
    Stats& st = d->st;
    const std::string scriptName = c.action == "crash" ? "crash" : "clean";
    HostResult r =
        RunCase(*d, d->scripts[scriptName],
                {"COFRIN_FAULT_OP=" + c.op, "COFRIN_FAULT_AT=" + std::to_string(c.k),
                 std::string("COFRIN_FAULT_ACTION=") + (c.action == "sticky" ? "sticky" : "fail"),
                 "COFRIN_FAULT_ERRNO=" + c.err});
    st.cases++;
    st.byAction[c.action]++;
    st.byOp[c.op]++;
    ShimReport shim = ReadShimReport(d->report);
    st.faultsFired += !shim.fired.empty();
    bool ended = c.action == "crash" ? r.killedBySignal
                                     : r.exitCode == 0 && r.out.find("end\n") != std::string::npos;
    if (!ended) {
        fprintf(stderr, "fault_driver: %s: the host %s\n%s", Describe(c).c_str(),
                r.hung     ? "hung"
                : r.signal ? strsignal(r.signal)
                           : "failed",
                r.err.c_str());
        st.hostFailures++;
        return;
    }
    std::set<size_t> failedOpens;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t n, v;
        if (sscanf(line.c_str(), "openfail %zu %zu", &n, &v) == 2) {
            failedOpens.insert(n);
            st.refusedOpens++;
        }
    }
    d->clock.earliest = r.clockBefore;
    d->clock.latest = r.clockAfter;
    std::vector<VaultFaults> faults = Classify(shim, d->u);
    for (size_t v = 0; v < d->u.vaults.size(); v++) {
        JudgeVault(d, c, v, r, shim, faults, failedOpens);
    }
}

// Every case: each action, at each call k of each operation, with ENOSPC or
// EIO in turn (or both).
void AllCases(Driver* d) {
    for (const std::string& action : d->opt.actions) {
        for (const char* op : kShimOps) {
            long total = d->counts[op];
            for (long k = 1; k <= total; k++) {
                if (!d->opt.only.empty() &&
                    d->opt.only != std::string(op) + ":" + std::to_string(k)) {
                    continue;
                }
                std::vector<std::string> errs = {k % 2 ? "ENOSPC" : "EIO"};
                if (d->opt.bothErrnos) {
                    errs = {"ENOSPC", "EIO"};
                }
                for (const std::string& err : errs) {
                    FaultCase(d, Case{action, op, err, k});
                }
            }
        }
    }
}

void PrintReport(Driver* d) {
    const Stats& st = d->st;
    printf("fault_driver: seed %u, a run of %zu operations over %zu vaults\n", d->opt.common.seed,
           d->plan.size(), d->u.vaults.size());
    printf("calls per run:");
    for (const char* op : kShimOps) {
        printf(" %s %ld;", op, d->counts[op]);
    }
    printf("\nfault cases: %ld (", st.cases);
    for (const auto& a : st.byAction) {
        printf("%s %ld; ", a.first.c_str(), a.second);
    }
    printf("by operation:");
    for (const auto& o : st.byOp) {
        printf(" %s %ld;", o.first.c_str(), o.second);
    }
    printf(")\nfaults that fired: %ld, opens the module refused: %ld\n", st.faultsFired,
           st.refusedOpens);
    printf(
        "vaults whose unreadable file was set aside whole (.bad-), the vault going on without"
        " it: %ld\n",
        st.setAside);
    printf("losses: %ld, corruptions: %ld, host failures: %ld\n", st.losses, st.corruptions,
           st.hostFailures);
}

}  // namespace

int main(int argc, char** argv) {
    Driver d;
    if (!ParseArgs(argc, argv, &d.opt)) {
        fprintf(
            stderr,
            "usage: fault_driver --host PATH --compiler EMBRYO_CC --include DIR... --shim PATH\n"
            "                    --workdir DIR [--actions fail,sticky,crash]\n"
            "                    [--errnos alternate|both] [--ops N] [--seed S] [--quiet]\n");
        return 2;
    }
    if (!Setup(&d)) {
        return 2;
    }
    if (!CountCalls(&d)) {
        return 1;
    }
    AllCases(&d);
    PrintReport(&d);
    const Stats& st = d.st;
    bool passed = st.losses + st.corruptions + st.hostFailures == 0;
    if (passed && d.opt.only.empty()) {
        RemoveTree(d.work);
    }
    return passed ? 0 : 1;
}
