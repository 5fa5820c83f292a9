// LMDB: one environment per store, MDB_NOSYNC (no fsync per commit), the
// stamp and the value bytes as the datum.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include <lmdb.h>

#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "LMDB";

// For calls whose failure leaves nothing to measure: LMDB returns 0 on success, and any other code
// is printed and ends the process. Get does not go through here, since a missing key is an
// ordinary answer there.
void Check(int rc, const char* what) {
    if (rc != 0) {
        fprintf(stderr, "lmdb %s: %s\n", what, mdb_strerror(rc));
        abort();
    }
}

class Store {
public:
    explicit Store(const std::string& dir) : dir_(dir) {
        // LMDB does not create the directory itself. The result is not tested: an existing
        // directory will do, and an unusable one makes env_open fail.
        mkdir(dir.c_str(), 0755);
        OpenEnv();
    }
    ~Store() {
        // The environment is closed before its two files are removed, and rmdir comes last because
        // it only removes an empty directory.
        mdb_env_close(env_);
        unlink((dir_ + "/data.mdb").c_str());
        unlink((dir_ + "/lock.mdb").c_str());
        rmdir(dir_.c_str());
    }
    // What a map change costs it: every change since the last sync made
    // durable, then the environment closed and opened again, ready to read.
    void Sync() { Check(mdb_env_sync(env_, 1), "env_sync"); }
    // Every transaction must have ended before this is called. It does not sync, so a caller that
    // needs durable changes calls Sync first. OpenEnv replaces both env_ and dbi_.
    void Reopen() {
        mdb_env_close(env_);
        OpenEnv();
    }

    void OpenEnv() {
        Check(mdb_env_create(&env_), "env_create");
        // Room for 1e6 entries several times over, and for 5e6, in a 32-bit
        // address space.
        Check(mdb_env_set_mapsize(env_, size_t(768) << 20), "set_mapsize");
        // Under MDB_NOSYNC a commit does not wait for the disk, and an unforced mdb_env_sync would
        // skip the flush too; that is why Sync passes 1.
        Check(mdb_env_open(env_, dir_.c_str(), MDB_NOSYNC, 0644), "env_open");
        MDB_txn* txn;
        Check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin");
        // A database handle is opened inside a transaction and outlives it only if that
        // transaction commits, so the commit below is what lets later transactions use dbi_.
        Check(mdb_dbi_open(txn, nullptr, 0, &dbi_), "dbi_open");
        Check(mdb_txn_commit(txn), "commit");
    }

    void Put(MDB_txn* txn, const char* key, size_t klen, const char* val, size_t vlen,
             int32_t stamp) {
        // A stack buffer is enough, because mdb_put copies the datum when called without
        // MDB_RESERVE. vlen may be at most 65536. Flags of 0 mean that an existing key is
        // overwritten.
        char datum[4 + 65536];
        memcpy(datum, &stamp, 4);
        memcpy(datum + 4, val, vlen);
        MDB_val k{klen, const_cast<char*>(key)};
        MDB_val d{4 + vlen, datum};
        Check(mdb_put(txn, dbi_, &k, &d, 0), "put");
    }
    // Flags are 0 for writing and MDB_RDONLY for reading. LMDB allows one write transaction at a
    // time, so each must be committed before the next Begin(0), which would otherwise block.
    MDB_txn* Begin(unsigned flags) {
        MDB_txn* txn;
        Check(mdb_txn_begin(env_, nullptr, flags, &txn), "txn_begin");
        return txn;
    }
    void Commit(MDB_txn* txn) { Check(mdb_txn_commit(txn), "commit"); }
    // On success datum points into LMDB's own memory map, not at a copy, and may be used only
    // until the transaction ends.
    bool Get(MDB_txn* txn, const char* key, size_t klen, MDB_val* datum) {
        MDB_val k{klen, const_cast<char*>(key)};
        return mdb_get(txn, dbi_, &k, datum) == 0;
    }

    void Fill(const Workload& w, bool oneTransaction) {
        // For 1000 entries this means one commit or 1000. txn stays null in the second case, where
        // the loop begins and commits a transaction for each entry.
        MDB_txn* txn = oneTransaction ? Begin(0) : nullptr;
        for (size_t i = 0; i < w.n; i++) {
            MDB_txn* t = oneTransaction ? txn : Begin(0);
            Put(t, w.keys[i], w.keys.length(i), w.values[i], w.values.length(i), 0);
            if (!oneTransaction) {
                Commit(t);
            }
        }
        if (oneTransaction) {
            Commit(txn);
        }
    }

private:
    std::string dir_;
    MDB_env* env_ = nullptr;
    MDB_dbi dbi_ = 0;
};

Store& Shared(size_t n) {
    static SharedBySize<Store> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<Store> s(new Store(ScratchPath("shared.lmdb")));
        s->Fill(WorkloadFor(n), true);
        return s;
    });
}

void RegisterFor(size_t n) {
    const double N = static_cast<double>(n);

    auto fill = [n](benchmark::State& state, bool oneTransaction) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Store> s(new Store(ScratchPath("set.lmdb")));
            state.ResumeTiming();
            s->Fill(w, oneTransaction);
            state.PauseTiming();
            // Removes the files off the clock, so that each iteration starts from an empty
            // environment.
            s.reset();
            state.ResumeTiming();
        }
    };
    // A change costs a commit: a few runs of it take minutes at 1e6.
    AddRow(
        kSystem, "set", n, N, Batch, [fill](benchmark::State& state) { fill(state, false); },
        FewerRuns);
    AddRow(kSystem, "set, one transaction", n, N, Batch,
           [fill](benchmark::State& state) { fill(state, true); });

    // One read transaction per pass over the keys.
    auto get = [n](benchmark::State& state, bool hits) {
        const Workload& w = WorkloadFor(n);
        const StringPool& probes = hits ? w.hits : w.misses;
        Store& s = Shared(n);
        for (auto _ : state) {
            MDB_txn* txn = s.Begin(MDB_RDONLY);
            size_t found = 0;
            MDB_val datum;
            for (size_t j = 0; j < n; j++) {
                found += s.Get(txn, probes[j], probes.length(j), &datum);
            }
            // Ends the read transaction, which has nothing to commit. It comes before the check,
            // so the early return leaves no reader open.
            mdb_txn_abort(txn);
            if (found != (hits ? n : 0)) {
                return state.SkipWithError("wrong look-up result");
            }
        }
    };
    RegisterLmdbMapChangeRows(n);

    AddRow(kSystem, "get hit", n, N, Repeat, [get](benchmark::State& state) { get(state, true); });
    AddRow(kSystem, "get miss", n, N, Repeat,
           [get](benchmark::State& state) { get(state, false); });
}

}  // namespace

void RegisterLmdbRows(size_t n) {
    RegisterFor(n);
}

void RegisterLmdbMapChangeRows(size_t n) {
    // A map change: the changes of a map (one entry in a hundred) made
    // durable, then the store closed and opened again up to its first read.
    auto mapChange = [n](benchmark::State& state, bool reopen) {
        const Workload& w = EntriesFor(n);
        std::unique_ptr<Store> s(new Store(ScratchPath("mapchange.lmdb")));
        s->Fill(w, true);
        // Flushes the initial fill, so that the first round's sync carries only that round's
        // changes.
        s->Sync();
        int round = 0;
        TimeRounds(
            state, MapChangeRounds(n),
            [&]() {
                MDB_txn* txn = s->Begin(0);
                // Round 0 rewrites entries 0, 100, 200 and so on, round 1 entries 1, 101, 201, and
                // round 100 starts over at 0. With n = 1000 that is 10 entries a round.
                for (size_t i = round++ % 100; i < n; i += 100) {
                    s->Put(txn, w.keys[i], w.keys.length(i), w.values[i], w.values.length(i), 1);
                }
                s->Commit(txn);
                // When reopening is the step under test, the sync belongs to the preparation;
                // otherwise the second callback does it, as its only work.
                if (reopen) {
                    s->Sync();
                }
            },
            [&]() {
                if (!reopen) {
                    s->Sync();
                    return;
                }
                s->Reopen();
                MDB_txn* txn = s->Begin(MDB_RDONLY);
                MDB_val datum;
                // Opening alone maps the file; this look-up makes the step include reaching an
                // actual entry.
                s->Get(txn, w.keys[0], w.keys.length(0), &datum);
                mdb_txn_abort(txn);
            });
    };
    AddMapChangeRows(kSystem, n, mapChange);
}

}  // namespace bench
