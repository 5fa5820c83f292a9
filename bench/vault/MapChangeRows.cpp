// A map change as the game thread sees it: the vault closed (its save handed
// to a thread of its own), then opened again for the next map, warm from the
// entries the close kept or loaded from the file; beside the close as it was,
// the save and the freeing of the entries done on the game thread. Each
// round first makes the changes of a map, one entry in a hundred. The other
// stores' map change rows sit with their other rows; the bound is among the
// limit's.
#include <memory>
#include <string>

#include "Cofrin.h"
#include "Files.h"
#include "Rows.h"
#include "SaveThread.h"
#include "VaultLock.h"
#include "VaultShelf.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "Cofrin";
const size_t kKeepAll = size_t(1) << 30;

// As cofrin_open: waits for the file's save, takes the lock, reuses kept
// entries or loads the file.
Cofrin* OpenThrough(VaultShelf& shelf, const std::string& path) {
    shelf.WaitFor(path.c_str());
    VaultLock lock;
    if (lock.Take(path.c_str()) != VaultLock_Taken) {
        fprintf(stderr, "map change: %s is held\n", path.c_str());
        abort();
    }
    if (Cofrin* kept = shelf.Reopen(path.c_str(), lock)) {
        return kept;
    }
    Cofrin* v = new Cofrin(path.c_str());
    v->KeepLock(lock);
    v->Open();
    return v;
}

// The changes of a map, a different hundredth of the entries each round.
void ChangeAMap(Cofrin* v, const Workload& w, int round) {
    for (size_t i = static_cast<size_t>(round) % 100; i < w.n; i += 100) {
        v->SetValue(w.keys[i], w.values[i]);
    }
}

enum Step { CloseStep, CloseOnGameThread, ReopenKept, ReopenLoaded, CloseThenReopen };

void MapChange(benchmark::State& state, size_t n, Step step) {
    const Workload& w = EntriesFor(n);
    std::string path = ScratchPath("mapchange.vault");
    if (!CopyFile(VaultFileOf(n), path)) {
        return state.SkipWithError("cannot copy the vault file");
    }
    VaultShelf shelf;
    shelf.SetBudget(step == ReopenLoaded || step == CloseOnGameThread ? 0 : kKeepAll);
    Cofrin* v = OpenThrough(shelf, path);
    int round = 0;
    auto close = [&]() {
        v->BeginClose();
        shelf.HandOver(v);
        v = nullptr;
    };
    TimeRounds(
        state, MapChangeRounds(n),
        [&]() {
            if (!v) {
                v = OpenThrough(shelf, path);
            }
            ChangeAMap(v, w, round++);
            if (step == ReopenKept || step == ReopenLoaded) {
                close();
                shelf.Reap(true);
            }
        },
        [&]() {
            switch (step) {
                case CloseStep:
                    close();
                    break;
                case CloseOnGameThread:
                    v->Close();
                    delete v;
                    v = nullptr;
                    break;
                case ReopenKept:
                case ReopenLoaded:
                    v = OpenThrough(shelf, path);
                    break;
                case CloseThenReopen:
                    close();
                    v = OpenThrough(shelf, path);
                    break;
            }
        });
    delete v;
    shelf.FreeAll();
    if (!SaveThread::Available()) {
        state.SkipWithError("no thread for the save");
    }
}

void Add(const std::string& operation, size_t n, Step step) {
    AddRow(
        kSystem, operation, n, 1, Manual,
        [n, step](benchmark::State& state) { MapChange(state, n, step); }, MapChangeRuns(n));
}

}  // namespace

void RegisterMapChangeRows(size_t n) {
    Add("map change: close", n, CloseStep);
    Add("map change: close, saved on the game thread", n, CloseOnGameThread);
    Add("map change: reopen, kept", n, ReopenKept);
    Add("map change: reopen, loaded", n, ReopenLoaded);
    Add("map change: close, then reopen at once", n, CloseThenReopen);
}

}  // namespace bench
