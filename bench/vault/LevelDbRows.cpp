// LevelDB with its default options and unsynced writes; the stamp and the
// value bytes as the value.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include <leveldb/db.h>

#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

const char kSystem[] = "LevelDB";

class Store {
public:
    // Opens the database in dir, creating it if needed. A failed open ends the process, so the
    // other methods use db_ without testing it.
    explicit Store(const std::string& dir) : dir_(dir) {
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::Status s = leveldb::DB::Open(options, dir, &db_);
        if (!s.ok()) {
            fprintf(stderr, "leveldb: %s\n", s.ToString().c_str());
            abort();
        }
    }
    ~Store() {
        // The handle has to go first: DestroyDB needs the lock that an open database holds on its
        // directory.
        delete db_;
        leveldb::DestroyDB(dir_, leveldb::Options());
    }

    void Put(const char* key, size_t klen, const char* val, size_t vlen, int32_t stamp) {
        // Four bytes of stamp, then the value, so vlen may be at most 65536. A 10-byte value
        // becomes a 14-byte datum.
        char datum[4 + 65536];
        memcpy(datum, &stamp, 4);
        memcpy(datum + 4, val, vlen);
        db_->Put(leveldb::WriteOptions(), leveldb::Slice(key, klen),
                 leveldb::Slice(datum, 4 + vlen));
    }
    // Any status but ok, a missing key included, comes back as false. On success datum holds the
    // stamp bytes followed by the value.
    bool Get(const char* key, size_t klen, std::string* datum) {
        return db_->Get(leveldb::ReadOptions(), leveldb::Slice(key, klen), datum).ok();
    }
    void Fill(const Workload& w) {
        for (size_t i = 0; i < w.n; i++) {
            Put(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i), 0);
        }
    }

private:
    std::string dir_;
    leveldb::DB* db_ = nullptr;
};

Store& Shared(size_t n) {
    static SharedBySize<Store> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<Store> s(new Store(ScratchPath("shared.leveldb")));
        s->Fill(WorkloadFor(n));
        return s;
    });
}

void RegisterFor(size_t n) {
    const double N = static_cast<double>(n);

    AddRow(kSystem, "set", n, N, Batch, [n](benchmark::State& state) {
        const Workload& w = WorkloadFor(n);
        for (auto _ : state) {
            state.PauseTiming();
            std::unique_ptr<Store> s(new Store(ScratchPath("set.leveldb")));
            state.ResumeTiming();
            s->Fill(w);
            state.PauseTiming();
            // Closes and deletes the database off the clock, so that the next iteration can open
            // an empty one under the same name and only Fill is timed.
            s.reset();
            state.ResumeTiming();
        }
    });

    auto get = [n](benchmark::State& state, bool hits) {
        const Workload& w = WorkloadFor(n);
        const StringPool& probes = hits ? w.hits : w.misses;
        Store& s = Shared(n);
        // Declared outside the loops so that the string's capacity is reused from one look-up to
        // the next.
        std::string datum;
        for (auto _ : state) {
            size_t found = 0;
            for (size_t j = 0; j < n; j++) {
                found += s.Get(probes[j], probes.length(j), &datum);
            }
            // With n = 1000, the hit row must find 1000 keys and the miss row 0; any other total
            // ends the row with an error.
            if (found != (hits ? n : 0)) {
                return state.SkipWithError("wrong look-up result");
            }
        }
    };
    AddRow(kSystem, "get hit", n, N, Repeat, [get](benchmark::State& state) { get(state, true); });
    AddRow(kSystem, "get miss", n, N, Repeat,
           [get](benchmark::State& state) { get(state, false); });
}

}  // namespace

void RegisterLevelDbRows(size_t n) {
    RegisterFor(n);
}

}  // namespace bench
