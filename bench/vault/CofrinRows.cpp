// Cofrin's rows: the vault class used as the natives use it, on vaults opened
// with Open(), so that every change is journaled first.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "Cofrin.h"
#include "FileRescue.h"
#include "VaultFile.h"
#include "Files.h"
#include "IntegerText.h"
#include "Journal.h"
#include "JournalSync.h"
#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "Cofrin";

// Every row of this system's is read against a target: more runs.
void Add(const std::string& operation, size_t n, double opsPerIteration, Timing timing, Body body) {
    AddRow(kSystem, operation, n, opsPerIteration, timing, std::move(body), MoreRuns);
}

std::unique_ptr<Cofrin> OpenVault(const std::string& path, JournalSync sync = kDefaultJournalSync) {
    std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
    if (!v->isValid()) {
        fprintf(stderr, "cannot create a vault at %s\n", path.c_str());
        abort();
    }
    v->SetJournalSync(sync);
    v->Open();
    return v;
}

// The entries with their stamps, as cofrin_pset would not give them (pset
// stamps 0) but the file and prune rows need.
void FillStamped(Cofrin& v, const Workload& w) {
    for (size_t i = 0; i < w.n; i++) {
        v.SetValue(w.keys[i], w.values[i], w.stamps[i]);
    }
}

// An open vault of n entries filled with set, shared by the look-up rows.
Cofrin& SharedVault(size_t n) {
    static SharedBySize<Cofrin> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<Cofrin> v = OpenVault(ScratchPath("shared.vault"));
        FillStamped(*v, WorkloadFor(n));
        return v;
    });
}

Cofrin& LoadedVault(size_t n);

}  // namespace

const std::string& VaultFileOf(size_t n) {
    static std::map<size_t, std::string> files;
    std::string& path = files[n];
    if (path.empty()) {
        path = ScratchPath("filled.vault");
        std::unique_ptr<Cofrin> v = OpenVault(path);
        FillStamped(*v, EntriesFor(n));
        v->Close();
    }
    return path;
}

namespace {

// An open vault loaded from a file of n entries, as at a map change.
Cofrin& LoadedVault(size_t n) {
    static SharedBySize<Cofrin> shared;
    return shared.get(n, [n]() {
        std::string path = ScratchPath("loaded.vault");
        CopyFile(VaultFileOf(n), path);
        return OpenVault(path);
    });
}

// A journal of n/10 insert records that give existing keys new values, as
// a run that ended abnormally leaves it.
const std::string& JournalOf(size_t n) {
    static std::map<size_t, std::string> files;
    std::string& path = files[n];
    if (path.empty()) {
        path = ScratchPath("replay.journal");
        const Workload& w = WorkloadFor(n);
        Journal j(path.c_str());
        j.Begin();
        for (size_t k = 0; k < n / 10; k++) {
            j.Write_Insert(w.hits[k], w.hits.length(k), "12345", 5, w.stamps[k]);
        }
        j.End();
    }
    return path;
}

void Fail(benchmark::State& state, const char* what) {
    state.SkipWithError(what);
}

// Sets filling an empty vault to n, as cofrin_set makes them: the first
// n - timed unsynced and untimed, the last `timed` in `sync` mode and timed.
// When some go untimed, the last of them is made in `sync` mode already, so
// that the unsynced ones reach the disk with it and not with a timed one.
// `twice` reads the clock once more per set.
void AddSetRow(const std::string& operation, size_t n, JournalSync sync, size_t timed,
               Timing timing, bool twice = false) {
    Add(operation, n, static_cast<double>(timed), timing,
        [n, sync, timed, twice](benchmark::State& state) {
            const Workload& w = WorkloadFor(n);
            const size_t first = n - timed;
            for (auto _ : state) {
                state.PauseTiming();
                std::unique_ptr<Cofrin> v =
                    OpenVault(ScratchPath("set.vault"), first ? JournalSync_Buffered : sync);
                for (size_t i = 0; i < first; i++) {
                    if (i + 1 == first) {
                        v->SetJournalSync(sync);
                    }
                    v->SetValue(w.keys[i], w.values[i]);
                }
                state.ResumeTiming();
                for (size_t i = first; i < n; i++) {
                    if (twice) {
                        benchmark::DoNotOptimize(time(nullptr));
                    }
                    v->SetValue(w.keys[i], w.values[i]);
                }
                state.PauseTiming();
                if (v->Items() != n) {
                    Fail(state, "set lost entries");
                }
                v.reset();
                state.ResumeTiming();
            }
        });
}

void RegisterFor(size_t n) {
    const double N = static_cast<double>(n);

    // The native's set in each journal mode, the default first; the set as
    // it was before each change read the clock once (buffered, a second
    // reading for the entry), which the others are held against in the same
    // run; and the set that syncs every change, of which only the last
    // kSyncedSets are timed.
    AddSetRow("set", n, kDefaultJournalSync, n, Batch);
    AddSetRow("set, buffered", n, JournalSync_Buffered, n, Batch);
    AddSetRow("set, buffered, two clock readings", n, JournalSync_Buffered, n, Batch, true);
    AddSetRow("set, write", n, JournalSync_Write, n, Batch);
    AddSetRow("set, fsync", n, JournalSync_Fsync, n > kSyncedSets ? kSyncedSets : n / 2, Single);

    Add("pset", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Cofrin> v = OpenVault(ScratchPath("pset.vault"));
            state.ResumeTiming();
            for (size_t i = 0; i < n; i++) {
                v->SetValue(w.keys[i], w.values[i], 0);
            }
            state.PauseTiming();
            v.reset();
            state.ResumeTiming();
        }
    });

    Add("get hit", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Cofrin& v = SharedVault(n);
        for (size_t j = 0; j < n; j++) {
            if (!*v.GetValue(w.hits[j])) {
                return Fail(state, "a key was not found");
            }
        }
        for (auto _ : state) {
            for (size_t j = 0; j < n; j++) {
                benchmark::DoNotOptimize(v.GetValue(w.hits[j]));
            }
        }
    });

    Add("get miss", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Cofrin& v = SharedVault(n);
        for (size_t j = 0; j < n; j++) {
            if (*v.GetValue(w.misses[j])) {
                return Fail(state, "a missing key was found");
            }
        }
        for (auto _ : state) {
            for (size_t j = 0; j < n; j++) {
                benchmark::DoNotOptimize(v.GetValue(w.misses[j]));
            }
        }
    });

    // cofrin_get's integer form: the look-up and the value read as a number.
    Add("get int", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Cofrin& v = SharedVault(n);
        for (size_t j = 0; j < n; j++) {
            if (TextToInteger(v.GetValue(w.hits[j])) != atoi(w.values[w.visit[j]])) {
                return Fail(state, "a value read as the wrong number");
            }
        }
        for (auto _ : state) {
            long sum = 0;
            for (size_t j = 0; j < n; j++) {
                sum += TextToInteger(v.GetValue(w.hits[j]));
            }
            benchmark::DoNotOptimize(sum);
        }
    });

    // Keys touched before, whose stamps wait for the journal already: what a
    // server that touches its players every round does most.
    Add("touch, repeated", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Cofrin& v = SharedVault(n);
        for (size_t j = 0; j < n; j++) {
            v.Touch(w.hits[j], w.stamps[w.visit[j]]);
        }
        for (auto _ : state) {
            for (size_t j = 0; j < n; j++) {
                v.Touch(w.hits[j], w.stamps[w.visit[j]]);
            }
        }
        if (v.Items() != n) {
            Fail(state, "touch added entries");
        }
    });

    // Keys whose stamps the journal describes: each pass starts after a prune
    // that removes nothing but journals the stamps the pass before set, so
    // that no touch here is a repeated one.
    Add("touch", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Cofrin& v = SharedVault(n);
        for (auto _ : state) {
            state.PauseTiming();
            v.Prune(1, 2);
            state.ResumeTiming();
            for (size_t j = 0; j < n; j++) {
                v.Touch(w.hits[j], w.stamps[w.visit[j]]);
            }
        }
        if (v.Items() != n) {
            Fail(state, "touch added entries");
        }
    });

    Add("remove", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Cofrin> v = OpenVault(ScratchPath("remove.vault"));
            FillStamped(*v, w);
            state.ResumeTiming();
            for (size_t j = 0; j < n; j++) {
                v->Remove(w.hits[j]);
            }
            state.PauseTiming();
            if (v->Items() != 0) {
                Fail(state, "remove left entries");
            }
            v.reset();
            state.ResumeTiming();
        }
    });

    Add("prune half", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Cofrin> v = OpenVault(ScratchPath("prune.vault"));
            FillStamped(*v, w);
            state.ResumeTiming();
            size_t removed = v->Prune(0, StampOf(n / 2));
            state.PauseTiming();
            if (removed != n / 2) {
                Fail(state, "prune removed the wrong number of entries");
            }
            v.reset();
            state.ResumeTiming();
        }
    });

    Add("open", n, N, Batch, [n](benchmark::State& state) {
        std::string path = ScratchPath("open.vault");
        if (!CopyFile(VaultFileOf(n), path)) {
            return Fail(state, "cannot copy the vault file");
        }
        for (auto _ : state) {
            std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
            v->Open();
            state.PauseTiming();
            if (v->Items() != n) {
                Fail(state, "open lost entries");
            }
            v.reset();
            state.ResumeTiming();
        }
        state.counters["bytes"] = static_cast<double>(FileSize(path));
    });

    Add("open, replay n/10", n, N, Batch, [n](benchmark::State& state) {
        std::string path = ScratchPath("replay.vault");
        AString journal = JournalPathFor(path.c_str());
        if (!CopyFile(VaultFileOf(n), path)) {
            return Fail(state, "cannot copy the vault file");
        }
        for (auto _ : state) {
            state.PauseTiming();
            if (!CopyFile(JournalOf(n), journal.chars())) {
                return Fail(state, "cannot copy the journal");
            }
            state.ResumeTiming();
            std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
            v->Open();
            state.PauseTiming();
            if (v->Items() != n || strcmp(v->GetValue(WorkloadFor(n).hits[0]), "12345") != 0) {
                Fail(state, "the journal was not replayed");
            }
            v.reset();
            state.ResumeTiming();
        }
        state.counters["bytes"] = static_cast<double>(FileSize(JournalOf(n)));
    });

    // A close saves a vault that changed (here one set, untimed) and leaves
    // the file of an unchanged one as it is: a map change that only read.
    for (bool changed : {true, false}) {
        Add(changed ? "close" : "close, unchanged", n, N, Batch,
            [n, changed](benchmark::State& state) {
                std::string path = ScratchPath("close.vault");
                if (!CopyFile(VaultFileOf(n), path)) {
                    return Fail(state, "cannot copy the vault file");
                }
                for (auto _ : state) {
                    state.PauseTiming();
                    std::unique_ptr<Cofrin> v = OpenVault(path);
                    if (changed) {
                        v->SetValue(WorkloadFor(n).hits[0], "1");
                    }
                    state.ResumeTiming();
                    v->Close();
                    state.PauseTiming();
                    v.reset();
                    state.ResumeTiming();
                }
                state.counters["bytes"] = static_cast<double>(FileSize(path));
            });
    }

    // The same save without its two fsyncs, and the fsyncs on their own, on
    // a vault opened from its file like the one the close row closes.
    auto save = [n](benchmark::State& state, Cofrin& v, bool timeTheSyncs) {
        VaultMap& map = const_cast<VaultMap&>(v.Entries());  // the save only reads it
        std::string path = ScratchPath("nosync.vault");
        for (auto _ : state) {
            if (timeTheSyncs) {
                state.PauseTiming();
            }
            if (!WriteVaultFile(path.c_str(), map, Save_NoSync)) {
                return Fail(state, "the save failed");
            }
            if (timeTheSyncs) {
                state.ResumeTiming();
                if (!SyncFileAndDirectory(path)) {
                    return Fail(state, "fsync failed");
                }
            }
        }
        state.counters["bytes"] = static_cast<double>(FileSize(path));
        unlink(path.c_str());
    };
    Add("close, no fsync", n, N, Batch,
        [n, save](benchmark::State& state) { save(state, LoadedVault(n), false); });
    Add("close: the fsyncs", n, N, Batch,
        [n, save](benchmark::State& state) { save(state, LoadedVault(n), true); });
    // A vault built by set rather than loaded: its strings lie in the order
    // they were set, not in slot order, so the save reads them scattered.
    Add("close, no fsync, built by set", n, N, Batch,
        [n, save](benchmark::State& state) { save(state, SharedVault(n), false); });

    // The journal writer alone, on the records the set row writes.
    Add("journal append", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Journal j(ScratchPath("append.journal").c_str());
        for (auto _ : state) {
            state.PauseTiming();
            j.Begin();
            state.ResumeTiming();
            for (size_t i = 0; i < n; i++) {
                j.Write_Insert(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i),
                               w.stamps[i]);
            }
            state.PauseTiming();
            j.End();
            state.ResumeTiming();
        }
        j.Erase();
    });
}

}  // namespace

void RegisterCofrinRows(size_t n) {
    RegisterFor(n);
}

}  // namespace bench
