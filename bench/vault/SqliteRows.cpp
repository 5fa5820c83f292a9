// SQLite as a key/value store: one table keyed by the key, WAL journal,
// synchronous=OFF (no fsync per commit), prepared statements; one row with
// synchronous=FULL, which syncs the journal at every commit.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "SQLite";

class Store {
public:
    explicit Store(const std::string& path) : path_(path) { Connect(true); }
    ~Store() {
        Disconnect();
        unlink(path_.c_str());
        unlink((path_ + "-wal").c_str());
        unlink((path_ + "-shm").c_str());
    }
    // What a map change costs it: every commit since the last checkpoint
    // synced into the database, then the connection closed and opened again,
    // its statements prepared.
    void MakeDurable() {
        Exec("PRAGMA synchronous=FULL");
        Exec("PRAGMA wal_checkpoint(FULL)");
        Exec("PRAGMA synchronous=OFF");
    }
    void Reopen() {
        Disconnect();
        Connect(false);
    }

    bool Put(const char* key, size_t klen, const char* val, size_t vlen, int32_t stamp) {
        sqlite3_bind_text(put_, 1, key, static_cast<int>(klen), SQLITE_STATIC);
        sqlite3_bind_text(put_, 2, val, static_cast<int>(vlen), SQLITE_STATIC);
        sqlite3_bind_int(put_, 3, stamp);
        bool ok = sqlite3_step(put_) == SQLITE_DONE;
        sqlite3_reset(put_);
        return ok;
    }
    // The value's text, or null; valid until the next call.
    const unsigned char* Get(const char* key, size_t klen) {
        sqlite3_reset(get_);
        sqlite3_bind_text(get_, 1, key, static_cast<int>(klen), SQLITE_STATIC);
        return sqlite3_step(get_) == SQLITE_ROW ? sqlite3_column_text(get_, 0) : nullptr;
    }
    void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // Rows from..to of the workload, as Fill.
    void FillRange(const Workload& w, size_t from, size_t to) {
        for (size_t i = from; i < to; i++) {
            Put(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i), 0);
        }
    }

    void Fill(const Workload& w) {
        for (size_t i = 0; i < w.n; i++) {
            Put(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i), 0);
        }
    }

private:
    void Connect(bool create) {
        const char* table = create ? "CREATE TABLE vault(key TEXT PRIMARY KEY, value TEXT NOT NULL,"
                                     " stamp INTEGER NOT NULL) WITHOUT ROWID;"
                                   : "";
        std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;") + table;
        if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO vault VALUES(?1, ?2, ?3)", -1, &put_,
                               nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "SELECT value FROM vault WHERE key = ?1", -1, &get_, nullptr) !=
                SQLITE_OK) {
            fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
            abort();
        }
    }
    void Disconnect() {
        sqlite3_finalize(put_);
        sqlite3_finalize(get_);
        sqlite3_close(db_);
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
};

Store& Shared(size_t n) {
    static SharedBySize<Store> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<Store> s(new Store(ScratchPath("shared.sqlite")));
        s->Exec("BEGIN");
        s->Fill(WorkloadFor(n));
        s->Exec("COMMIT");
        return s;
    });
}

void RegisterFor(size_t n) {
    const double N = static_cast<double>(n);

    auto fill = [n](benchmark::State& state, bool oneTransaction) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Store> s(new Store(ScratchPath("set.sqlite")));
            state.ResumeTiming();
            if (oneTransaction) {
                s->Exec("BEGIN");
            }
            s->Fill(w);
            if (oneTransaction) {
                s->Exec("COMMIT");
            }
            state.PauseTiming();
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

    RegisterSqliteMapChangeRows(n);

    // Autocommit with a sync per commit, against Cofrin's "set, fsync": the
    // same last kSyncedSets sets into a table filled to n - kSyncedSets in one
    // transaction, unsynced, and one synced commit that takes the fill to the
    // disk before the timed ones.
    const size_t synced = n > kSyncedSets ? kSyncedSets : n / 2;
    AddRow(
        kSystem, "set, synchronous=FULL", n, static_cast<double>(synced), Single,
        [n, synced](benchmark::State& state) {
            const Workload& w = WorkloadFor(n);
            for (auto _ : state) {
                state.PauseTiming();
                std::unique_ptr<Store> s(new Store(ScratchPath("set.sqlite")));
                s->Exec("BEGIN");
                s->FillRange(w, 0, n - synced - 1);
                s->Exec("COMMIT");
                s->Exec("PRAGMA synchronous=FULL");
                s->FillRange(w, n - synced - 1, n - synced);
                state.ResumeTiming();
                s->FillRange(w, n - synced, n);
                state.PauseTiming();
                s.reset();
                state.ResumeTiming();
            }
        },
        MoreRuns);

    AddRow(kSystem, "get hit", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Store& s = Shared(n);
        for (auto _ : state) {
            size_t found = 0;
            for (size_t j = 0; j < n; j++) {
                found += s.Get(w.hits[j], w.hits.length(j)) != nullptr;
            }
            if (found != n) {
                return state.SkipWithError("a key was not found");
            }
        }
    });

    AddRow(kSystem, "get miss", n, N, Repeat, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        Store& s = Shared(n);
        for (auto _ : state) {
            size_t found = 0;
            for (size_t j = 0; j < n; j++) {
                found += s.Get(w.misses[j], w.misses.length(j)) != nullptr;
            }
            if (found != 0) {
                return state.SkipWithError("a missing key was found");
            }
        }
    });
}

}  // namespace

void RegisterSqliteRows(size_t n) {
    RegisterFor(n);
}

void RegisterSqliteMapChangeRows(size_t n) {
    // A map change: the changes of a map (one entry in a hundred, committed
    // unsynced) made durable, then the database closed and opened again up
    // to its first read.
    auto mapChange = [n](benchmark::State& state, bool reopen) {
        const Workload& w = EntriesFor(n);
        std::unique_ptr<Store> s(new Store(ScratchPath("mapchange.sqlite")));
        s->Exec("BEGIN");
        s->Fill(w);
        s->Exec("COMMIT");
        s->MakeDurable();
        int round = 0;
        TimeRounds(
            state, MapChangeRounds(n),
            [&]() {
                s->Exec("BEGIN");
                for (size_t i = round++ % 100; i < n; i += 100) {
                    s->Put(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i), 1);
                }
                s->Exec("COMMIT");
                if (reopen) {
                    s->MakeDurable();
                }
            },
            [&]() {
                if (!reopen) {
                    s->MakeDurable();
                    return;
                }
                s->Reopen();
                s->Get(w.keys[0], w.keys.length(0));
            });
    };
    AddMapChangeRows(kSystem, n, mapChange);
}

}  // namespace bench
