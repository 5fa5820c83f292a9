// vault_profile: one operation of the vault N times on the benchmark's
// workload, with only that part instrumented, for callgrind to count:
//
//   valgrind --tool=callgrind --instr-atstart=no build/bin/vault_profile set 1000000 DIR [SYNC]
//
// SYNC names the journal's sync mode (buffered, interval, write, fsync; the
// vault's default otherwise).
// The instructions counted over N are the operation's cost per call; the
// set-up (filling, loading the workload) runs uninstrumented. Outside
// valgrind the program runs as it is and prints nothing of interest. DIR
// (default /tmp) takes the vault's files, which are removed afterwards.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <valgrind/callgrind.h>

#include "Cofrin.h"
#include "FileRescue.h"
#include "IntegerText.h"
#include "Journal.h"
#include "JournalSync.h"
#include "VaultFile.h"
#include "Workload.h"

namespace {

using bench::Workload;

struct Scope {
    Scope() { CALLGRIND_START_INSTRUMENTATION; }
    ~Scope() { CALLGRIND_STOP_INSTRUMENTATION; }
};

JournalSync g_Sync = kDefaultJournalSync;

std::unique_ptr<Cofrin> OpenAt(const std::string& path) {
    unlink(path.c_str());
    unlink(JournalPathFor(path.c_str()).chars());
    std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
    v->SetJournalSync(g_Sync);
    if (!v->isValid() || !v->Open()) {
        fprintf(stderr, "cannot open a vault at %s\n", path.c_str());
        exit(2);
    }
    return v;
}

void Fill(Cofrin& v, const Workload& w) {
    for (size_t i = 0; i < w.n; i++) {
        v.SetValue(w.keys[i], w.values[i], w.stamps[i]);
    }
}

int Usage() {
    fprintf(stderr,
            "usage: vault_profile OPERATION N [DIR [SYNC]]\n"
            "  OPERATION: set, pset, journal, get-hit, get-miss, get-int, get-strtol, touch,\n"
            "             touch-again, remove, save, open, find, top, add\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string op = argv[1];
    const size_t n = strtoul(argv[2], nullptr, 10);
    const std::string dir = argc > 3 ? argv[3] : "/tmp";
    bool known = true;
    if (argc > 4) {
        g_Sync = JournalSyncNamed(argv[4], &known);
    }
    if (!known) {
        return Usage();
    }
    const std::string path = dir + "/profile-" + std::to_string(getpid()) + ".vault";
    const Workload& w = bench::WorkloadFor(n);
    size_t sink = 0;

    if (op == "set" || op == "pset") {
        std::unique_ptr<Cofrin> v = OpenAt(path);
        const bool now = op == "set";
        Scope s;
        for (size_t i = 0; i < n; i++) {
            if (now) {
                v->SetValue(w.keys[i], w.values[i]);
            } else {
                v->SetValue(w.keys[i], w.values[i], 0);
            }
        }
    } else if (op == "journal") {
        Journal j((path + ".journal").c_str());
        j.Begin();
        {
            Scope s;
            for (size_t i = 0; i < n; i++) {
                j.Write_Insert(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i),
                               w.stamps[i]);
            }
        }
        j.End();
        j.Erase();
    } else if (op == "get-hit" || op == "get-miss") {
        std::unique_ptr<Cofrin> v = OpenAt(path);
        Fill(*v, w);
        const bench::StringPool& probes = op == "get-hit" ? w.hits : w.misses;
        Scope s;
        for (size_t j = 0; j < n; j++) {
            sink += *v->GetValue(probes[j]);
        }
    } else if (op == "get-int" || op == "get-strtol") {
        // The native's integer form, with its conversion or with strtol.
        std::unique_ptr<Cofrin> v = OpenAt(path);
        Fill(*v, w);
        const bool own = op == "get-int";
        Scope s;
        for (size_t j = 0; j < n; j++) {
            const char* value = v->GetValue(w.hits[j]);
            sink += own ? TextToInteger(value) : strtol(value, nullptr, 10);
        }
    } else if (op == "touch" || op == "touch-again") {
        std::unique_ptr<Cofrin> v = OpenAt(path);
        Fill(*v, w);
        if (op == "touch-again") {
            for (size_t j = 0; j < n; j++) {
                v->Touch(w.hits[j], w.stamps[w.visit[j]] + 1);
            }
        }
        Scope s;
        for (size_t j = 0; j < n; j++) {
            v->Touch(w.hits[j], w.stamps[w.visit[j]] + 2);
        }
    } else if (op == "find" || op == "top" || op == "add") {
        // A whole vault's walk, once (find: a prefix nothing matches, so the
        // walk alone; top: the 10 highest), or N adds filling a vault.
        std::unique_ptr<Cofrin> v = OpenAt(path);
        if (op == "add") {
            Scope s;
            for (size_t i = 0; i < n; i++) {
                sink += static_cast<size_t>(v->Add(w.keys[i], static_cast<long>(i % 100)));
            }
        } else {
            Fill(*v, w);
            KeyList keys;
            Scope s;
            if (op == "find") {
                v->FindKeys("ban:", &keys);
            } else {
                v->TopKeys(10, false, "", &keys);
            }
            sink = keys.size();
        }
    } else if (op == "remove") {
        std::unique_ptr<Cofrin> v = OpenAt(path);
        Fill(*v, w);
        Scope s;
        for (size_t j = 0; j < n; j++) {
            v->Remove(w.hits[j]);
        }
    } else if (op == "save" || op == "open") {
        {
            std::unique_ptr<Cofrin> v = OpenAt(path);
            Fill(*v, w);
            v->Close();
        }
        std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
        if (op == "open") {
            Scope s;
            v->Open();
        } else {
            v->Open();
            VaultMap& map = const_cast<VaultMap&>(v->Entries());
            Scope s;
            WriteVaultFile((path + ".copy").c_str(), map, Save_NoSync);
        }
        sink = v->Items();
        unlink((path + ".copy").c_str());
    } else {
        return Usage();
    }
    unlink(path.c_str());
    unlink(JournalPathFor(path.c_str()).chars());
    printf("%s %zu done (%zu)\n", op.c_str(), n, sink);
    return 0;
}
