// The questions scripts ask a vault, each beside the same question answered
// another way: count, a find that returns 100 entries and a top 10, by
// Cofrin's natives (the vault's operations, and a look-up per entry as
// cofrin_next makes it); by the nine natives and an index a script keeps in
// a second vault (a key per position, as scripts did before); by SQLite with
// an index and LIMIT; and one pass over the entries' bytes in memory order,
// which a find or a top cannot beat. Also cofrin_add against the set it
// replaces. The query vault holds the workload's N entries and 100 more
// under "ban:", the ones the find returns.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "Cofrin.h"
#include "IntegerText.h"
#include "Rows.h"
#include "Workload.h"

namespace bench {

namespace {

const size_t kFound = 100;
const size_t kTop = 10;
const char kPrefix[] = "ban:";

// The 100 extra keys, "ban:<i>", and their values.
const StringPool& BanKeys() {
    static StringPool keys;
    if (keys.size() == 0) {
        char buf[32];
        for (size_t i = 0; i < kFound; i++) {
            keys.add(buf, static_cast<size_t>(snprintf(buf, sizeof(buf), "ban:%zu", i)));
        }
        keys.seal();
    }
    return keys;
}

std::unique_ptr<Cofrin> OpenVault(const std::string& path) {
    std::unique_ptr<Cofrin> v(new Cofrin(path.c_str()));
    v->Open();
    return v;
}

// The query vault of n + 100 entries, and beside it the script's index:
// "#" the count, "k<pos>" the key at each position.
struct QueryVaults {
    std::unique_ptr<Cofrin> data;
    std::unique_ptr<Cofrin> index;
    StringPool positions;  // "k<pos>", as the script formats them
};

QueryVaults& Shared(size_t n) {
    static SharedBySize<QueryVaults> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<QueryVaults> q(new QueryVaults);
        const Workload& w = WorkloadFor(n);
        q->data = OpenVault(ScratchPath("query.vault"));
        q->index = OpenVault(ScratchPath("index.vault"));
        char buf[32];
        size_t pos = 0;
        auto add = [&](const char* key, const char* value) {
            q->data->SetValue(key, value, 0);
            size_t len = static_cast<size_t>(snprintf(buf, sizeof(buf), "k%zu", pos++));
            q->positions.add(buf, len);
            q->index->SetValue(buf, key, 0);
        };
        for (size_t i = 0; i < n; i++) {
            add(w.keys[i], w.values[i]);
        }
        for (size_t i = 0; i < kFound; i++) {
            add(BanKeys()[i], "1");
        }
        q->positions.seal();
        snprintf(buf, sizeof(buf), "%zu", pos);
        q->index->SetValue("#", buf, 0);
        return q;
    });
}

// What cofrin_next does for each key of a cursor: a look-up, and the key and
// the value copied out.
size_t WalkKeys(Cofrin& v, const KeyList& keys) {
    char key[256], value[256];
    size_t shown = 0;
    for (size_t i = 0; i < keys.size(); i++) {
        BlockString k = keys.at(i);
        BlockString val("", 0);
        time_t stamp;
        if (v.GetEntry(k.chars(), k.length(), &val, &stamp)) {
            memcpy(key, k.chars(), k.length() + 1);
            memcpy(value, val.chars(), std::min(val.length() + 1, sizeof(value)));
            benchmark::DoNotOptimize(key);
            benchmark::DoNotOptimize(value);
            shown++;
        }
    }
    return shown;
}

// SQLite with the key as primary key and an index on the value read as an
// integer, filled in one transaction.
class SqliteQueries {
public:
    explicit SqliteQueries(const std::string& path) : path_(path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                         "CREATE TABLE vault(key TEXT PRIMARY KEY, value TEXT NOT NULL,"
                         " stamp INTEGER NOT NULL) WITHOUT ROWID;"
                         "CREATE INDEX by_value ON vault(CAST(value AS INTEGER) DESC, key);",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_,
                               "SELECT key, value, stamp FROM vault WHERE key >= ?1 AND "
                               "key < ?2 ORDER BY key LIMIT 100",
                               -1, &find_, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_,
                               "SELECT key, value, stamp FROM vault ORDER BY "
                               "CAST(value AS INTEGER) DESC, key LIMIT 10",
                               -1, &top_, nullptr) != SQLITE_OK) {
            fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db_));
            abort();
        }
    }
    ~SqliteQueries() {
        sqlite3_finalize(find_);
        sqlite3_finalize(top_);
        sqlite3_close(db_);
        unlink(path_.c_str());
        unlink((path_ + "-wal").c_str());
        unlink((path_ + "-shm").c_str());
    }
    void Fill(const Workload& w) {
        sqlite3_stmt* put = nullptr;
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO vault VALUES(?1, ?2, 0)", -1, &put, nullptr);
        auto add = [put](const char* k, size_t klen, const char* v, size_t vlen) {
            sqlite3_bind_text(put, 1, k, static_cast<int>(klen), SQLITE_STATIC);
            sqlite3_bind_text(put, 2, v, static_cast<int>(vlen), SQLITE_STATIC);
            sqlite3_step(put);
            sqlite3_reset(put);
        };
        for (size_t i = 0; i < w.n; i++) {
            add(w.keys[i], w.keys.length(i), w.values[i], w.values.length(i));
        }
        for (size_t i = 0; i < kFound; i++) {
            add(BanKeys()[i], BanKeys().length(i), "1", 1);
        }
        sqlite3_finalize(put);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
    size_t Rows(sqlite3_stmt* s) {
        size_t rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
            benchmark::DoNotOptimize(sqlite3_column_int(s, 2));
            rows++;
        }
        sqlite3_reset(s);
        return rows;
    }
    size_t Find() {
        sqlite3_bind_text(find_, 1, "ban:", -1, SQLITE_STATIC);
        sqlite3_bind_text(find_, 2, "ban;", -1, SQLITE_STATIC);
        return Rows(find_);
    }
    size_t Top() { return Rows(top_); }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* find_ = nullptr;
    sqlite3_stmt* top_ = nullptr;
};

SqliteQueries& SharedSqlite(size_t n) {
    static SharedBySize<SqliteQueries> shared;
    return shared.get(n, [n]() {
        std::unique_ptr<SqliteQueries> s(new SqliteQueries(ScratchPath("query.sqlite")));
        s->Fill(WorkloadFor(n));
        return s;
    });
}

void Fail(benchmark::State& state, const char* what) {
    state.SkipWithError(what);
}

void RegisterFor(size_t n) {
    const double N = static_cast<double>(n);

    AddRow(
        "Cofrin", "count", n, N, Repeat,
        [n](benchmark::State& state) {
            Cofrin& v = *Shared(n).data;
            for (auto _ : state) {
                for (size_t j = 0; j < n; j++) {
                    benchmark::DoNotOptimize(v.Items());
                }
            }
        },
        MoreRuns);

    AddRow(
        "Cofrin", "find, 100 entries", n, 1, Repeat,
        [n](benchmark::State& state) {
            Cofrin& v = *Shared(n).data;
            for (auto _ : state) {
                KeyList keys;
                v.FindKeys(kPrefix, &keys);
                if (WalkKeys(v, keys) != kFound) {
                    return Fail(state, "the find missed entries");
                }
            }
        },
        MoreRuns);

    AddRow(
        "Cofrin", "top 10", n, 1, Repeat,
        [n](benchmark::State& state) {
            Cofrin& v = *Shared(n).data;
            for (auto _ : state) {
                KeyList keys;
                v.TopKeys(kTop, false, "", &keys);
                if (WalkKeys(v, keys) != kTop) {
                    return Fail(state, "the top missed entries");
                }
            }
        },
        MoreRuns);

    // Every byte of every entry's block read once, as the entries lie in
    // memory: what any walk of them costs at least.
    AddRow(
        "limit", "one pass over the entries' bytes", n, 1, Repeat,
        [n](benchmark::State& state) {
            VaultMap& map = const_cast<VaultMap&>(Shared(n).data->Entries());
            for (auto _ : state) {
                uint32_t sum = 0;
                map.forEachBlock([&](const char* block) {
                    BlockString v = KeyValueBlock::ValueIn(block);
                    const char* end = v.chars() + v.length() + 1;
                    for (const char* p = block; p < end; p += 4) {
                        uint32_t word;
                        memcpy(&word, p, 4);
                        sum += word;
                    }
                });
                benchmark::DoNotOptimize(sum);
            }
        },
        MoreRuns);

    // The nine natives and the script's index: every position's key read
    // from the index, the value of each match (of each key, for the top) from
    // the vault; the matches then sorted, as a script would have to.
    AddRow("nine natives + index", "find, 100 entries", n, 1, Repeat, [n](benchmark::State& state) {
        QueryVaults& q = Shared(n);
        const size_t prefixLength = strlen(kPrefix);
        for (auto _ : state) {
            long count = TextToInteger(q.index->GetValue("#"));
            std::vector<std::pair<std::string, std::string>> found;
            for (long pos = 0; pos < count; pos++) {
                const char* key = q.index->GetValue(q.positions[pos]);
                if (strncmp(key, kPrefix, prefixLength) == 0) {
                    found.emplace_back(key, q.data->GetValue(key));
                }
            }
            std::sort(found.begin(), found.end());
            if (found.size() != kFound) {
                return Fail(state, "the index missed entries");
            }
        }
    });
    AddRow("nine natives + index", "top 10", n, 1, Repeat, [n](benchmark::State& state) {
        QueryVaults& q = Shared(n);
        for (auto _ : state) {
            long count = TextToInteger(q.index->GetValue("#"));
            std::vector<std::pair<long, std::string>> best;  // highest first
            for (long pos = 0; pos < count; pos++) {
                const char* key = q.index->GetValue(q.positions[pos]);
                long value = TextToInteger(q.data->GetValue(key));
                if (best.size() == kTop && value <= best.back().first) {
                    continue;
                }
                auto at = std::find_if(
                    best.begin(), best.end(),
                    [&](const std::pair<long, std::string>& b) { return b.first < value; });
                best.insert(at, {value, key});
                if (best.size() > kTop) {
                    best.pop_back();
                }
            }
            benchmark::DoNotOptimize(best);
        }
    });

    AddRow("SQLite", "find, 100 entries", n, 1, Repeat, [n](benchmark::State& state) {
        SqliteQueries& s = SharedSqlite(n);
        for (auto _ : state) {
            if (s.Find() != kFound) {
                return Fail(state, "the query missed rows");
            }
        }
    });
    AddRow("SQLite", "top 10", n, 1, Repeat, [n](benchmark::State& state) {
        SqliteQueries& s = SharedSqlite(n);
        for (auto _ : state) {
            if (s.Top() != kTop) {
                return Fail(state, "the query missed rows");
            }
        }
    });

    // cofrin_add filling an empty vault, as the set row fills one: new keys,
    // each added to once.
    AddRow(
        "Cofrin", "add", n, N, Batch,
        [n](benchmark::State& state) {
            const Workload& w = WorkloadFor(n);
            for (auto _ : state) {
                state.PauseTiming();
                std::unique_ptr<Cofrin> v = OpenVault(ScratchPath("add.vault"));
                state.ResumeTiming();
                for (size_t i = 0; i < n; i++) {
                    v->Add(w.keys[i], static_cast<long>(i % 100));
                }
                state.PauseTiming();
                if (v->Items() != n) {
                    Fail(state, "add lost entries");
                }
                v.reset();
                state.ResumeTiming();
            }
        },
        MoreRuns);
}

}  // namespace

void RegisterQueryRows(size_t n) {
    RegisterFor(n);
}

}  // namespace bench
