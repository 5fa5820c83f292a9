#ifndef COFRIN_BENCH_VAULT_ROWS_H
#define COFRIN_BENCH_VAULT_ROWS_H

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// One row of the result table: a system, an operation, a size N and how many
// operations one benchmark iteration performs, so that the time per
// iteration becomes a time per operation.
namespace bench {

struct Settings {
    std::vector<size_t> sizes;
    // The sizes of the rows that load a file by its record order
    // (OpenOrderRows.cpp), which have sizes of their own.
    std::vector<size_t> orderSizes;
    // The sizes of the map change rows beyond `sizes` (MapChangeRows.cpp and
    // each store's), whose other rows would not fit a 32-bit process there.
    std::vector<size_t> mapChangeSizes;
    // The sizes of the rows that time every set of a growing map
    // (GrowthRows.cpp).
    std::vector<size_t> growthSizes;
    double minTime = 0.2;  // seconds, for the repeated (look-up style) rows
    int repetitions = 3;   // the table shows the median
    std::string scratch;   // where every file of the run goes
};

const Settings& Config();
Settings& MutableConfig();

// How a row is timed:
//   Repeat - every iteration repeats the same N operations on a store made
//            once; Google Benchmark picks the iteration count.
//   Batch  - every iteration needs a fresh store (fill, remove, open, close),
//            made and torn down outside the timed part; the iteration count
//            is fixed so that the slow set-up runs only a few times.
//   Single - as Batch, but one iteration per run: the changes that wait for
//            the disk (a sync each), whose runs take a second or more.
//   Manual - one iteration per run, whose time the body sets itself
//            (state.SetIterationTime): a figure that is no loop's wall time,
//            such as a latency percentile or the worst frame of a run.
enum Timing { Repeat, Batch, Single, Manual };

// How many runs a row takes, against the configured count:
//   FewerRuns  - at most 3: the per-change sets of SQLite and LMDB, whose
//                runs take minutes at 1e6.
//   MoreRuns   - three times as many (Repeat rows: each a third as long):
//                the rows whose ratios the targets read against each other.
//                Their work is all in memory and the page cache, and on a
//                shared machine memory latency swings by a factor of two from
//                one minute to the next; more runs spread each row over
//                those swings, so that the medians hold still.
enum Runs { FewerRuns, NormalRuns, MoreRuns };

struct Row {
    std::string system;
    std::string operation;
    size_t n;
    double opsPerIteration;
    int order;  // registration order, which the tables follow
};

typedef std::function<void(benchmark::State&)> Body;

void AddRow(const std::string& system, const std::string& operation, size_t n,
            double opsPerIteration, Timing timing, Body body, Runs runs = NormalRuns);

// The row a benchmark name belongs to; null for names AddRow did not make.
const Row* RowNamed(const std::string& name);

// A store shared by the rows of one size. The sizes are run one after the
// other, so only the current size's store is kept: asking for another size
// releases the one held first (a 32-bit process has room for every system's
// store of one size, not for those of all sizes).
template <typename T>
class SharedBySize {
public:
    T& get(size_t n, const std::function<std::unique_ptr<T>()>& make) {
        if (!held_ || n_ != n) {
            held_.reset();
            held_ = make();
            n_ = n;
        }
        return *held_;
    }
    void release() { held_.reset(); }

private:
    size_t n_ = 0;
    std::unique_ptr<T> held_;
};

// For a Manual row: runs `prepare` (untimed) and `timed` `rounds` times and
// makes the median of the timed runs the iteration's time; the slowest goes
// to the counter "max us".
void TimeRounds(benchmark::State& state, int rounds, const std::function<void()>& prepare,
                const std::function<void()>& timed);
// The rounds a map change row makes at size n: fewer where each costs
// seconds.
inline int MapChangeRounds(size_t n) {
    return n >= 1000000 ? 3 : 7;
}
// The runs a map change row makes at size n: at most three past 1e6, where
// a run takes a minute (a store of 5e6 made and filled), else `usual`.
inline Runs MapChangeRuns(size_t n, Runs usual = NormalRuns) {
    return n > 1000000 ? FewerRuns : usual;
}

// A store's two map change rows: "make durable", its changes synced, and
// "reopen", synced and then closed and opened again up to a first read;
// mapChange(state, reopen) times either.
void AddMapChangeRows(const std::string& system, size_t n,
                      const std::function<void(benchmark::State&, bool)>& mapChange);

// A path for a new file or directory `name` of the run, unique within it.
std::string ScratchPath(const std::string& name);

// How many sets the rows that sync every change time, after filling their
// store to n - kSyncedSets without syncs: at milliseconds a set, a store of
// 1e6 filled that way would take hours.
const size_t kSyncedSets = 200;

// A closed vault file of n workload entries (stamped), written on first use.
const std::string& VaultFileOf(size_t n);

// Each system registers its rows for one size.
void RegisterCofrinRows(size_t n);
void RegisterFrameRows(size_t n);
void RegisterLimitRows(size_t n);
void RegisterHashMapRows(size_t n);
void RegisterSqliteRows(size_t n);
void RegisterLmdbRows(size_t n);
void RegisterLevelDbRows(size_t n);
void RegisterToolRows(size_t n);
void RegisterMapChangeRows(size_t n);
void RegisterSetLatencyRows(size_t n);
void RegisterQueryRows(size_t n);
void RegisterSharedRows(size_t n);
void RegisterOpenOrderRows(size_t n);
// The map change rows alone, for mapChangeSizes: Cofrin's are all of
// RegisterMapChangeRows; each other store's are also among its rows.
void RegisterLimitMapChangeRows(size_t n);
void RegisterSqliteMapChangeRows(size_t n);
void RegisterLmdbMapChangeRows(size_t n);
void RegisterGrowthRows(size_t n);
extern const char kWorstGrowthSet[];
extern const char kWorstGrowthSetAtOnce[];
// The operations of those rows.
extern const char kLoadKeyOrder[];
extern const char kLoadAsSaved[];

}  // namespace bench

#endif
