/*
 * Gathers the timings of benchmark repetitions, reduces them to one median per row, and prints the
 * results as Markdown tables and JSON. Collector groups runs by benchmark name as they are
 * reported; Medians then makes one Result per row, with -1 for a time that failed or was not
 * taken. The table writers find those times through Lookup by exact system, operation and size, so
 * operation strings here must match the registered rows to the letter. Sizes gives the tables
 * their columns or lines, and its last entry is the N for targets that name no size.
 */
#include "Report.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>

namespace bench {

// Lets the console reporter print the runs first, then files each one under its row. The
// repetitions of a row may arrive over several calls with other rows between them, since index_
// finds a row's samples again by name.
void Collector::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Skips the library's aggregates, such as a mean or a standard deviation; counted as
        // samples they would skew the median taken later.
        if (run.run_type != Run::RT_Iteration) {
            continue;
        }
        const Row* row = RowNamed(run.run_name.function_name);
        if (!row) {
            continue;
        }
        auto it = index_.find(run.run_name.function_name);
        if (it == index_.end()) {
            // size() is read before the push below, so it is the position the new samples will
            // have. The -1 there means that no "bytes" counter has been seen.
            it = index_.emplace(run.run_name.function_name, samples_.size()).first;
            samples_.push_back(Samples{*row, {}, -1, ""});
        }
        Samples& s = samples_[it->second];
        // A failed repetition adds no time, and its message makes Medians drop the time of the
        // whole row, even when other repetitions succeeded.
        if (run.error_occurred) {
            s.error = run.error_message;
            continue;
        }
        if (run.iterations > 0 && row->opsPerIteration > 0) {
            // The accumulated time is in seconds over all iterations. For example, 0.5 s over 10
            // iterations of 1e6 operations is 0.5e9 / 10 / 1e6 = 50 ns per operation.
            s.nsPerOp.push_back(run.real_accumulated_time * 1e9 /
                                static_cast<double>(run.iterations) / row->opsPerIteration);
        }
        auto bytes = run.counters.find("bytes");
        if (bytes != run.counters.end()) {
            // Not averaged: the last repetition that carries the counter decides.
            s.bytes = bytes->second.value;
        }
    }
}

// Turns each row's samples into one Result. Rows that failed are kept, with a median of -1 and
// their error, so that the writers can still report them.
std::vector<Result> Medians(const Collector& c) {
    std::vector<Result> out;
    for (const Collector::Samples& s : c.samples()) {
        // A copy, because sorting would otherwise change the collector's samples, which are const
        // here.
        std::vector<double> v = s.nsPerOp;
        double median = -1;
        if (s.error.empty() && !v.empty()) {
            std::sort(v.begin(), v.end());
            // An even count takes the mean of the middle two: 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5,
            // so one slow repetition hardly moves the result.
            median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        }
        out.push_back(Result{s.row, median, s.bytes, s.error});
    }
    // Repetitions run interleaved; the tables follow the order of the rows.
    std::stable_sort(out.begin(), out.end(),
                     [](const Result& a, const Result& b) { return a.row.order < b.row.order; });
    return out;
}

namespace {

const char* const kPeers[] = {"SQLite", "LMDB", "LevelDB", "std::unordered_map",
                              "absl::flat_hash_map"};

// Times by system, operation and size, built once from a list of results and then only read. When
// two results share a key, the later positive time replaces the earlier one.
struct Lookup {
    explicit Lookup(const std::vector<Result>& results) {
        for (const Result& r : results) {
            // Failed rows are left out, so a caller sees no difference between a row that failed
            // and one that was not run.
            if (r.nsPerOp > 0) {
                ns[Key(r.row.system, r.row.operation, r.row.n)] = r.nsPerOp;
            }
        }
    }
    static std::string Key(const std::string& s, const std::string& op, size_t n) {
        // The newlines keep the three parts apart, so that two different rows cannot run together
        // into one key.
        return s + "\n" + op + "\n" + std::to_string(n);
    }
    double get(const std::string& s, const std::string& op, size_t n) const {
        auto it = ns.find(Key(s, op, n));
        // -1 stands for no time. Callers must test for a positive value before dividing, or pass
        // it to Ns or Us, which print "failed".
        return it == ns.end() ? -1 : it->second;
    }
    std::map<std::string, double> ns;
};

// Formats a time with about three significant digits: 4.567 gives "4.57", 45.67 gives "45.7" and
// 456.7 gives "457". Some callers pass milliseconds, since only the number is printed and the unit
// stands in the table's heading.
std::string Ns(double ns) {
    char buf[32];
    if (ns < 0) {
        return "failed";
    }
    snprintf(buf, sizeof(buf), ns < 10 ? "%.2f" : ns < 100 ? "%.1f" : "%.0f", ns);
    return buf;
}

std::string Ratio(double r, int decimals = 2) {
    char buf[32];
    if (r >= 10) {
        decimals = 0;
    }
    snprintf(buf, sizeof(buf), "%.*fx", decimals, r);
    return buf;
}

// Shortens a single digit followed by at least three zeros: 5000000 gives "5e6". 100 has too few
// zeros and 1500 leaves 15 after its zeros are taken off, so both are written out in full.
std::string SizeName(size_t n) {
    int e = 0;
    size_t m = n;
    while (m >= 10 && m % 10 == 0) {
        m /= 10;
        e++;
    }
    if (m < 10 && e >= 3) {
        return std::to_string(m) + "e" + std::to_string(e);
    }
    return std::to_string(n);
}

// The distinct sizes over all systems, in ascending order because they pass through a set. Callers
// rely on that order when they take front() as the smallest and back() as the largest.
std::vector<size_t> Sizes(const std::vector<Result>& results) {
    std::set<size_t> s;
    for (const Result& r : results) {
        s.insert(r.row.n);
    }
    return std::vector<size_t>(s.begin(), s.end());
}

// Operations in the order they were first run.
std::vector<std::string> Operations(const std::vector<Result>& results, const std::string& system) {
    // A linear search keeps the order of first appearance, which a set would lose. Medians has
    // sorted the results by row order, so tables list operations in that order.
    std::vector<std::string> ops;
    for (const Result& r : results) {
        if (r.row.system == system &&
            std::find(ops.begin(), ops.end(), r.row.operation) == ops.end()) {
            ops.push_back(r.row.operation);
        }
    }
    return ops;
}

// The Cofrin operation a peer's operation is held against.
std::string CofrinCounterpart(const std::string& op) {
    // SQLite's set with synchronous=FULL is held against the set that also syncs; against the
    // plain set, the ratio would compare different durability.
    if (op == "set, synchronous=FULL") {
        return "set, fsync";
    }
    return op == "set, one transaction" ? "set" : op;
}

// The Cofrin operation a limit bounds from below.
bool IsMapChange(const std::string& op) {
    // 11 is the length of "map change:". A shorter operation simply compares unequal, so no length
    // check is needed.
    return op.compare(0, 11, "map change:") == 0;
}

// Picks by prefix the Cofrin file operation under which FilesTable lists a limit: "save:
// fwrite_unlocked per field" goes under "close, no fsync". Map change limits get "", which equals
// no operation, because MapChangeTable shows them.
std::string Bounded(const std::string& limitOp) {
    if (IsMapChange(limitOp)) {
        return "";
    }
    if (limitOp.compare(0, 8, "journal:") == 0) {
        return "journal append";
    }
    if (limitOp.compare(0, 5, "save:") == 0) {
        return "close, no fsync";
    }
    return "open";
}

// The questions a script asks a vault (QueryRows.cpp): a table of their own.
const char kIndexed[] = "nine natives + index";
const char kPass[] = "one pass over the entries' bytes";

bool IsQueryOp(const std::string& op) {
    // ChangesTable uses this to leave these rows out and QueriesTable to see whether it has
    // anything to show. "add" is not among them, so it stays with the changes.
    return op == "count" || op == "find, 100 entries" || op == "top 10" || op == kPass;
}

// Prints a line per operation and size, with Cofrin's time and then each peer's. File operations,
// map changes and questions are skipped here because they have tables of their own.
void ChangesTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    fprintf(md,
            "### Changes and look-ups (ns per operation; in brackets: the peer's time "
            "over Cofrin's)\n\n");
    fprintf(md, "| operation | N | Cofrin |");
    for (const char* p : kPeers) {
        fprintf(md, " %s |", p);
    }
    fprintf(md, "\n|---|---:|---:|");
    for (size_t i = 0; i < sizeof(kPeers) / sizeof(kPeers[0]); i++) {
        fprintf(md, "---:|");
    }
    fprintf(md, "\n");
    // Cofrin's operations come first; those that only a peer has, such as "set, one transaction",
    // are added behind them.
    std::vector<std::string> ops = Operations(results, "Cofrin");
    for (const char* p : kPeers) {
        for (const std::string& op : Operations(results, p)) {
            if (std::find(ops.begin(), ops.end(), op) == ops.end()) {
                ops.push_back(op);
            }
        }
    }
    for (const std::string& op : ops) {
        bool isFileOp = op.compare(0, 4, "open") == 0 || op.compare(0, 5, "close") == 0 ||
                        op == "journal append";
        if (isFileOp || IsMapChange(op) || IsQueryOp(op)) {
            continue;
        }
        for (size_t n : Sizes(results)) {
            // The ratio's base and the time shown for Cofrin can differ. For "set, one
            // transaction", own is looked up under that very name while base is Cofrin's "set": a
            // peer at 150 ns against a base of 100 prints "150 (1.50x)".
            double base = ns.get("Cofrin", CofrinCounterpart(op), n);
            double own = ns.get("Cofrin", op, n);
            bool any = own > 0;
            std::string line =
                "| " + op + " | " + SizeName(n) + " | " + (own > 0 ? Ns(own) : "") + " |";
            for (const char* p : kPeers) {
                double t = ns.get(p, op, n);
                line += " ";
                if (t > 0) {
                    any = true;
                    line += Ns(t);
                    if (base > 0) {
                        line += " (" + Ratio(t / base) + ")";
                    }
                }
                line += " |";
            }
            // An operation is often measured at some sizes only; a line with no time in it is
            // dropped.
            if (any) {
                fprintf(md, "%s\n", line.c_str());
            }
        }
    }
    fprintf(md, "\n");
}

// The map change rows of every store, in milliseconds per map change: one
// vault closed (its changes made durable), then opened again.
void MapChangeTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    // The cells of each line follow this order, so it must match the columns of the heading below.
    const char* const systems[] = {"Cofrin", "SQLite", "LMDB", "limit"};
    std::vector<std::string> ops;
    for (const char* system : systems) {
        for (const std::string& op : Operations(results, system)) {
            if (IsMapChange(op) && std::find(ops.begin(), ops.end(), op) == ops.end()) {
                ops.push_back(op);
            }
        }
    }
    if (ops.empty()) {
        return;
    }
    fprintf(md,
            "### A map change (ms, as the game thread sees it; median of the rounds)\n\n"
            "| operation | N | Cofrin | SQLite | LMDB | limit |\n|---|---:|---:|---:|---:|---:|\n");
    for (const std::string& op : ops) {
        for (size_t n : Sizes(results)) {
            std::string line = "| " + op + " | " + SizeName(n) + " |";
            bool any = false;
            for (const char* system : systems) {
                double t = ns.get(system, op, n);
                char cell[32] = "";
                if (t > 0) {
                    // The rows are in ns and the table in ms: 2.5e6 ns prints as 2.500. A missing
                    // time leaves the cell empty.
                    snprintf(cell, sizeof(cell), "%.3f", t / 1e6);
                    any = true;
                }
                line += std::string(" ") + cell + " |";
            }
            if (any) {
                fprintf(md, "%s\n", line.c_str());
            }
        }
    }
    fprintf(md, "\n");
}

// Takes ns and prints microseconds. The thresholds are in ns, which gives the same digits as Ns:
// 2500 prints "2.50", 12345 prints "12.3" and 250000 prints "250".
std::string Us(double ns) {
    char buf[32];
    if (ns < 0) {
        return "failed";
    }
    snprintf(buf, sizeof(buf), ns < 10000 ? "%.2f" : ns < 100000 ? "%.1f" : "%.0f", ns / 1000);
    return buf;
}

void QueriesTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    std::vector<size_t> sizes = Sizes(results);
    bool any = false;
    for (const Result& r : results) {
        // One question row of any system is enough to print the heading; the lines below still
        // need Cofrin's own time.
        any |= IsQueryOp(r.row.operation);
    }
    if (!any) {
        return;
    }
    fprintf(md,
            "### Questions (us per query, count in ns; in brackets: the other's time over "
            "Cofrin's)\n\n| operation | N | Cofrin | %s | SQLite, index and LIMIT | limit: %s "
            "|\n|---|---:|---:|---:|---:|---:|\n",
            kIndexed, kPass);
    for (const char* op : {"count", "find, 100 entries", "top 10"}) {
        for (size_t n : sizes) {
            double own = ns.get("Cofrin", op, n);
            // Without Cofrin's time there is nothing to divide the others by, so the whole line is
            // left out.
            if (own <= 0) {
                continue;
            }
            bool inNs = strcmp(op, "count") == 0;
            std::string line = std::string("| ") + op + " | " + SizeName(n) + " | " +
                               (inNs ? Ns(own) : Us(own)) + " |";
            for (const char* other : {kIndexed, "SQLite"}) {
                double t = ns.get(other, op, n);
                line += t > 0 ? " " + Us(t) + " (" + Ratio(t / own) + ") |" : " |";
            }
            double pass = ns.get("limit", kPass, n);
            // The pass over the bytes is a floor for operations that walk the entries, so it is
            // shown beside find and top but not beside count.
            line += !inNs && pass > 0 ? " " + Us(pass) + " |" : " |";
            fprintf(md, "%s\n", line.c_str());
        }
    }
    fprintf(md, "\n");
}

// A table's heading and head: an operation column, then one per size.
void SizesTableHead(FILE* md, const char* heading, const std::vector<size_t>& sizes) {
    fprintf(md, "### %s\n\n| operation |", heading);
    for (size_t n : sizes) {
        fprintf(md, " N = %s |", SizeName(n).c_str());
    }
    fprintf(md, "\n|---|");
    for (size_t i = 0; i < sizes.size(); i++) {
        fprintf(md, "---:|");
    }
    fprintf(md, "\n");
}

// Lists each Cofrin file operation, followed directly by the limits that Bounded assigns to it. A
// limit whose operation has no Cofrin row is not printed.
void FilesTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    std::vector<size_t> sizes = Sizes(results);
    SizesTableHead(md,
                   "Files (ns per entry or record; for a limit, in brackets: Cofrin's time over "
                   "the limit's)",
                   sizes);
    std::vector<std::string> limits = Operations(results, "limit");
    for (const std::string& op : Operations(results, "Cofrin")) {
        // The same test as in ChangesTable; the two must agree, or an operation would show up in
        // both tables or in neither.
        bool isFileOp = op.compare(0, 4, "open") == 0 || op.compare(0, 5, "close") == 0 ||
                        op == "journal append";
        if (!isFileOp) {
            continue;
        }
        fprintf(md, "| Cofrin %s |", op.c_str());
        for (size_t n : sizes) {
            fprintf(md, " %s |", Ns(ns.get("Cofrin", op, n)).c_str());
        }
        fprintf(md, "\n");
        for (const std::string& l : limits) {
            if (Bounded(l) != op) {
                continue;
            }
            fprintf(md, "| limit %s |", l.c_str());
            for (size_t n : sizes) {
                double t = ns.get("limit", l, n);
                double c = ns.get("Cofrin", op, n);
                // Cofrin's time over the limit's, the reverse of the peers' ratios: 120 ns against
                // a limit of 100 prints "(1.20x)". The temporary string behind c_str() lives until
                // fprintf returns.
                fprintf(md, " %s%s |", Ns(t).c_str(),
                        t > 0 && c > 0 ? (" (" + Ratio(c / t) + ")").c_str() : "");
            }
            fprintf(md, "\n");
        }
    }
    fprintf(md, "\n");
}

// The operator's tool: dump's JSON and its import per entry, with the
// import's time over the dump's; a set of one key and an edit of 10,000
// removes per command, with the edit's time over the set's.
const char kTool[] = "cofrin-vault";

// The row an operation's bracketed ratio is read against; null for none.
const char* ToolBase(const std::string& op) {
    // Both names must equal the tool's row names exactly; otherwise the base is not found and the
    // ratio is left out without a message.
    if (op == "import") {
        return "dump --format json";
    }
    if (op == "edit, 10,000 removes") {
        return "set, one key";
    }
    return nullptr;
}

void ToolTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    std::vector<std::string> ops = Operations(results, kTool);
    if (ops.empty()) {
        return;
    }
    std::vector<size_t> sizes = Sizes(results);
    SizesTableHead(md,
                   "cofrin-vault (ns per entry for dump and import, per command for set and "
                   "edit; in brackets: import over dump, edit over set)",
                   sizes);
    for (const std::string& op : ops) {
        fprintf(md, "| %s |", op.c_str());
        for (size_t n : sizes) {
            double t = ns.get(kTool, op, n);
            // -1 for an operation without a base, which turns the ratio off just as a failed base
            // does. An import at 300 ns over a dump at 150 prints "(2.00x)".
            double base = ToolBase(op) ? ns.get(kTool, ToolBase(op), n) : -1;
            bool ratio = t > 0 && base > 0;
            fprintf(md, " %s%s |", t > 0 ? Ns(t).c_str() : "",
                    ratio ? (" (" + Ratio(t / base) + ")").c_str() : "");
        }
        fprintf(md, "\n");
    }
    fprintf(md, "\n");
}

// Divides the byte totals by N to get bytes per entry. The last column compares peak totals
// directly, which gives the same ratio because both sides have the same N.
void MemoryTable(FILE* md, const std::vector<MemoryRow>& memory) {
    if (memory.empty()) {
        return;
    }
    fprintf(md,
            "### Memory (bytes per entry; peak resident and held, in a process of "
            "its own)\n\n| N | system | peak | held | peak over std::unordered_map's |\n"
            "|---:|---|---:|---:|---:|\n");
    for (const MemoryRow& m : memory) {
        // Stays -1 when std::unordered_map was not measured at this N, and the ratio's cell is
        // then empty.
        double std = -1;
        for (const MemoryRow& o : memory) {
            if (o.n == m.n && o.system == "std::unordered_map") {
                std = static_cast<double>(o.peakBytes);
            }
        }
        double per = static_cast<double>(m.peakBytes) / static_cast<double>(m.n);
        double held = static_cast<double>(m.heapBytes) / static_cast<double>(m.n);
        fprintf(md, "| %s | %s | %.1f | %.1f | %s |\n", SizeName(m.n).c_str(), m.system.c_str(),
                per, held, std > 0 ? Ratio(static_cast<double>(m.peakBytes) / std).c_str() : "");
    }
    fprintf(md, "\n");
}

// One requirement on the measured times, judged by TargetsTable. The fields from denPerEntry on
// have defaults, so an entry names them only as far as it needs; being positional, a later one
// needs the earlier ones written out too.
struct Target {
    const char* text;
    // ratio = numerator / denominator, compared with bound; with no
    // denominator, the numerator's time in ns.
    const char* numSystem;
    const char* numOp;
    const char* denSystem;
    const char* denOp;
    // True when the ratio must reach the bound (a speed-up), false when it must not exceed it (a
    // cost).
    bool atLeast;
    // A multiple when there is a denominator, otherwise a time in ns, so 1e6 means one
    // millisecond.
    double bound;
    // The denominator is a per-entry row (its time per op times N).
    bool denPerEntry = false;
    // Time allowed besides the ratio: met when numerator <= bound *
    // denominator + slackNs.
    double slackNs = 0;
    // The sizes the two sides are taken at; 0 for the table's N.
    size_t numN = 0;
    // Set apart from numN so that one operation can be held against itself at another size, as
    // count at 1e6 is against count at 1e3.
    size_t denN = 0;
};

// "faster by at least x": the peer's time over Cofrin's. "within x": Cofrin's
// time over the limit's.
const Target kTargets[] = {
    {"set: faster than SQLite autocommit", "SQLite", "set", "Cofrin", "set", true, 55},
    {"set: faster than LevelDB", "LevelDB", "set", "Cofrin", "set", true, 10},
    {"set: faster than LMDB, one transaction per put", "LMDB", "set", "Cofrin", "set", true, 25},
    {"set, write: faster than SQLite autocommit, synchronous=OFF", "SQLite", "set", "Cofrin",
     "set, write", true, 8},
    {"set, fsync: not slower than SQLite autocommit, synchronous=FULL", "SQLite",
     "set, synchronous=FULL", "Cofrin", "set, fsync", true, 1.0},
    {"set, buffered: within 5% of the set before (two clock readings)", "Cofrin", "set, buffered",
     "Cofrin", "set, buffered, two clock readings", false, 1.05},
    {"set (default, interval): within 5% of the set before", "Cofrin", "set", "Cofrin",
     "set, buffered, two clock readings", false, 1.05},
    {"set (default, interval): within 5% of set, buffered", "Cofrin", "set", "Cofrin",
     "set, buffered", false, 1.05},
    {"get int: faster than std::unordered_map + atoi", "std::unordered_map", "get int", "Cofrin",
     "get int", true, 2},
    {"get hit: faster than std::unordered_map", "std::unordered_map", "get hit", "Cofrin",
     "get hit", true, 2},
    {"get hit: not slower than absl::flat_hash_map", "absl::flat_hash_map", "get hit", "Cofrin",
     "get hit", true, 1.0},
    {"get miss: faster than std::unordered_map", "std::unordered_map", "get miss", "Cofrin",
     "get miss", true, 2.5},
    {"touch, repeated: within a get hit", "Cofrin", "touch, repeated", "Cofrin", "get hit", false,
     1.3},
    {"journal append: within six fwrite_unlocked per record", "Cofrin", "journal append", "limit",
     "journal: 6 fwrite_unlocked", false, 1.1},
    {"journal append: within one fwrite of a built record", "Cofrin", "journal append", "limit",
     "journal: 1 fwrite of a built record", false, 1.5},
    {"open: within fread_unlocked per field + map", "Cofrin", "open", "limit",
     "load: fread_unlocked per field + map", false, 1.05},
    {"close, unchanged: at least 100x faster than the close that saves", "Cofrin", "close",
     "Cofrin", "close, unchanged", true, 100},
    {"frame, idle, 100 vaults: well under a microsecond", "Cofrin", "frame, idle, 100 vaults",
     nullptr, nullptr, false, 1000},
    {"close (no fsync): within fwrite_unlocked per field", "Cofrin", "close, no fsync", "limit",
     "save: fwrite_unlocked per field", false, 1.0},
    {"map change: the close's game-thread time within 1 ms + 1% of the close saved there", "Cofrin",
     "map change: close", "Cofrin", "map change: close, saved on the game thread", false, 0.01,
     false, 1e6},
    {"map change: a warm reopen under 1 ms", "Cofrin", "map change: reopen, kept", nullptr, nullptr,
     false, 1e6},
    {"map change: a cold reopen within 1.1x of an open", "Cofrin", "map change: reopen, loaded",
     "Cofrin", "open", false, 1.1, true},
    {"cofrin-vault import: within 3x its dump --format json", "cofrin-vault", "import",
     "cofrin-vault", "dump --format json", false, 3.0},
    {"cofrin-vault edit of 10,000 removes: within 1.5x one set", "cofrin-vault",
     "edit, 10,000 removes", "cofrin-vault", "set, one key", false, 1.5},
    {"set on a shared vault: within 1.2x of a local set", "Cofrin shared", "set", "Cofrin", "set",
     false, 1.2},
    {"add: within 1.2x of a set", "Cofrin", "add", "Cofrin", "set", false, 1.2},
    {"count: as fast at 1e6 entries as at 1e3", "Cofrin", "count", "Cofrin", "count", false, 1.5,
     false, 0, 1000000, 1000},
    {"find, 100 entries, at 1e6: at most 10 ms", "Cofrin", "find, 100 entries", nullptr, nullptr,
     false, 10e6, false, 0, 1000000},
    {"find, 100 entries, at 1e5: at most 1 ms", "Cofrin", "find, 100 entries", nullptr, nullptr,
     false, 1e6, false, 0, 100000},
    {"top 10 at 1e6: at most 30 ms", "Cofrin", "top 10", nullptr, nullptr, false, 30e6, false, 0,
     1000000},
    {"top 10 at 1e5: at most 3 ms", "Cofrin", "top 10", nullptr, nullptr, false, 3e6, false, 0,
     100000},
    {"top 10: within 2x of one pass over the entries' bytes", "Cofrin", "top 10", "limit", kPass,
     false, 2.0},
};

// Cofrin's peak resident size over std::unordered_map's, at most.
const double kPeakMemoryShare = 0.60;

// Judges every target and prints what was measured beside what is required. The verdict uses the
// unrounded values, so a printed figure may equal its bound while the target is missed.
void TargetsTable(FILE* md, const std::vector<Result>& results, const Lookup& ns,
                  const std::vector<MemoryRow>& memory) {
    std::vector<size_t> sizes = Sizes(results);
    if (sizes.empty()) {
        return;
    }
    // The largest size measured by any system. Targets that name no size use it, so an additional
    // larger size in the results moves them all.
    size_t n = sizes.back();
    fprintf(md,
            "### Targets at N = %s\n\n| target | measured | required | met |\n"
            "|---|---:|---:|:---:|\n",
            SizeName(n).c_str());
    for (const Target& t : kTargets) {
        double a = ns.get(t.numSystem, t.numOp, t.numN ? t.numN : n);
        // No denominator: the bound is in nanoseconds.
        double b = t.denSystem ? ns.get(t.denSystem, t.denOp, t.denN ? t.denN : n) : 1;
        // Turns a time per entry into one for the whole vault: 60 ns at N = 1e6 becomes 6e7 ns, or
        // 60 ms. A missing time stays negative and is still caught below.
        if (t.denPerEntry) {
            b *= static_cast<double>(n);
        }
        // Such a target is checked as a sum, not a ratio. With a bound of 0.01, 1e6 ns of slack
        // and a denominator of 200 ms, the time allowed is 2 ms + 1 ms = 3 ms.
        if (t.slackNs > 0 && a > 0 && b > 0) {
            double allowed = t.bound * b + t.slackNs;
            fprintf(md, "| %s | %.3f ms | <= %.3f ms | %s |\n", t.text, a / 1e6, allowed / 1e6,
                    a <= allowed ? "yes" : "**no**");
            continue;
        }
        // Covers failed rows as well as rows that were not run; neither counts as met or missed.
        if (a <= 0 || b <= 0) {
            fprintf(md, "| %s | not measured | | |\n", t.text);
            continue;
        }
        double r = a / b;
        bool met = t.atLeast ? r >= t.bound : r <= t.bound;
        // Bounds of a millisecond or more read better in microseconds.
        bool inUs = t.bound >= 1e6;
        // Three decimals here, because with two a measured 1.052x would look equal to a bound of
        // 1.05x.
        std::string measured = t.denSystem ? Ratio(r, 3) : inUs ? Us(r) + " us" : Ns(r) + " ns";
        std::string bound = t.denSystem ? Ratio(t.bound)
                            : inUs      ? Us(t.bound) + " us"
                                        : Ns(t.bound) + " ns";
        fprintf(md, "| %s | %s | %s %s | %s |\n", t.text, measured.c_str(),
                t.atLeast ? ">=" : "<=", bound.c_str(), met ? "yes" : "**no**");
    }
    double cofrin = -1, std = -1;
    // Only memory rows at the table's N count. If either side is missing there, the line is left
    // out rather than marked as not measured.
    for (const MemoryRow& m : memory) {
        if (m.n == n && m.system == "Cofrin") {
            cofrin = static_cast<double>(m.peakBytes);
        }
        if (m.n == n && m.system == "std::unordered_map") {
            std = static_cast<double>(m.peakBytes);
        }
    }
    if (cofrin > 0 && std > 0) {
        double r = cofrin / std;
        fprintf(md, "| peak memory: at most a share of std::unordered_map's | %s | <= %s | %s |\n",
                Ratio(r, 3).c_str(), Ratio(kPeakMemoryShare).c_str(),
                r <= kPeakMemoryShare ? "yes" : "**no**");
    }
    fprintf(md, "\n");
}

// A time in ns, in ms from a millisecond on.
std::string Duration(double ns) {
    char buf[32];
    // 30e6 gives "30.0 ms" and 10000 gives "10000 ns".
    if (ns >= 1e6) {
        snprintf(buf, sizeof(buf), "%.1f ms", ns / 1e6);
    } else {
        snprintf(buf, sizeof(buf), "%s ns", Ns(ns).c_str());
    }
    return buf;
}

// Shared vaults, at each size: the figures of their own rows, each against
// an absolute bound (ns; 0 for none).
void SharedTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    struct Figure {
        const char* text;
        const char* op;
        double boundNs;
    };
    static const Figure kFigures[] = {
        {"sending, per change (at most 10 us: 100k changes/s)", "send to Redis", 10000},
        {"Redis's processor time of that, per change", "Redis processor time per change", 0},
        {"a set on A readable on B, p50 (frames of 10 ms)", "A to B, p50", 0},
        {"a set on A readable on B, p99 (at most 2 frames + 10 ms)", "A to B, p99", 30e6},
        {"worst frame while a server reads all N from Redis (at most 2 ms)", "resync, worst frame",
         2e6},
        {"an add, N of them on N/16 counters", "add", 0},
        {"the same adds on a local vault", "add, local vault", 0},
    };
    bool any = false;
    for (const Result& r : results) {
        any |= r.row.system == "Cofrin shared";
    }
    if (!any) {
        return;
    }
    fprintf(md,
            "### Shared vaults\n\n| figure | N | measured | required | met |\n"
            "|---|---:|---:|---:|:---:|\n");
    for (size_t n : Sizes(results)) {
        for (const Figure& f : kFigures) {
            double v = ns.get("Cofrin shared", f.op, n);
            // Sizes covers the rows of every system, so many sizes may have no shared figure;
            // those lines are skipped.
            if (v <= 0) {
                continue;
            }
            std::string measured = Duration(v);
            std::string required = f.boundNs <= 0 ? "" : "<= " + Duration(f.boundNs);
            // A figure without a bound is shown for information, with both its required and met
            // cells empty.
            const char* met = f.boundNs <= 0 ? "" : v <= f.boundNs ? "yes" : "**no**";
            fprintf(md, "| %s | %s | %s | %s | %s |\n", f.text, SizeName(n).c_str(),
                    measured.c_str(), required.c_str(), met);
        }
        for (const Result& r : results) {
            // This figure is a byte count, which Lookup does not hold, so it is taken from the
            // results themselves.
            if (r.row.system == "Cofrin shared" && r.row.n == n &&
                r.row.operation == "Redis memory per entry" && r.bytes > 0) {
                fprintf(md,
                        "| Redis memory per entry, the feed included (a local vault: 60 B) "
                        "| %s | %.0f B | | |\n",
                        SizeName(n).c_str(), r.bytes);
            }
        }
    }
    fprintf(md, "\n");
}

// Shows how the time per operation changes with N: 50 ns at the smallest size and 75 at the
// largest gives "1.50x". At least two sizes are needed for a comparison.
void FlatnessTable(FILE* md, const std::vector<Result>& results, const Lookup& ns) {
    std::vector<size_t> sizes = Sizes(results);
    if (sizes.size() < 2) {
        return;
    }
    fprintf(md, "### Cofrin's cost per operation across sizes\n\n| operation |");
    for (size_t n : sizes) {
        fprintf(md, " N = %s |", SizeName(n).c_str());
    }
    fprintf(md, " largest over smallest |\n|---|");
    // Runs one past the sizes, for the column that holds the ratio.
    for (size_t i = 0; i <= sizes.size(); i++) {
        fprintf(md, "---:|");
    }
    fprintf(md, "\n");
    for (const std::string& op : Operations(results, "Cofrin")) {
        fprintf(md, "| %s |", op.c_str());
        for (size_t n : sizes) {
            fprintf(md, " %s |", Ns(ns.get("Cofrin", op, n)).c_str());
        }
        double lo = ns.get("Cofrin", op, sizes.front());
        double hi = ns.get("Cofrin", op, sizes.back());
        fprintf(md, " %s |\n", lo > 0 && hi > 0 ? Ratio(hi / lo).c_str() : "");
    }
    fprintf(md, "\n");
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Quotes and backslashes would end or alter the JSON string, so each gets a backslash in
        // front.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Writes the tables in their fixed order and then the list of failures. The separate map change
// results reach only the map change table and that list; the targets and the other tables read the
// main results alone.
void WriteMarkdown(FILE* md, const std::vector<Result>& results,
                   const std::vector<Result>& mapChangeResults,
                   const std::vector<MemoryRow>& memory) {
    Lookup ns(results);
    ChangesTable(md, results, ns);
    // The extra rows are appended, so where a map change row is in both lists, its time from
    // mapChangeResults wins in Lookup.
    std::vector<Result> mapChanges = results;
    mapChanges.insert(mapChanges.end(), mapChangeResults.begin(), mapChangeResults.end());
    MapChangeTable(md, mapChanges, Lookup(mapChanges));
    FilesTable(md, results, ns);
    ToolTable(md, results, ns);
    QueriesTable(md, results, ns);
    MemoryTable(md, memory);
    TargetsTable(md, results, ns, memory);
    SharedTable(md, results, ns);
    FlatnessTable(md, results, ns);
    // Gives the reason behind a cell that is empty or says "failed", since the tables themselves
    // carry no messages.
    for (const Result& r : mapChanges) {
        if (!r.error.empty()) {
            fprintf(md, "- %s / %s / %zu failed: %s\n", r.row.system.c_str(),
                    r.row.operation.c_str(), r.row.n, r.error.c_str());
        }
    }
}

// Takes its results apart from WriteMarkdown's because these rows have sizes of their own; mixed
// in, they would add columns to the other tables and could change the N of the targets.
void WriteOpenOrderTable(FILE* md, const std::vector<Result>& orderResults) {
    std::vector<size_t> sizes = Sizes(orderResults);
    if (sizes.empty()) {
        return;
    }
    Lookup ns(orderResults);
    fprintf(md,
            "### Load by the file's record order (ms per file)\n\n"
            "| N | %s | %s | as saved over key order |\n|---:|---:|---:|---:|\n",
            kLoadKeyOrder, kLoadAsSaved);
    for (size_t n : sizes) {
        double key = ns.get("Cofrin", kLoadKeyOrder, n);
        double saved = ns.get("Cofrin", kLoadAsSaved, n);
        // 80 ns per entry at N = 5e6 is 80 * 5 = 400 ms for the file.
        double scale = static_cast<double>(n) / 1e6;  // ns per entry to ms per file
        fprintf(md, "| %s | %s | %s | %s |\n", SizeName(n).c_str(),
                key > 0 ? Ns(key * scale).c_str() : "failed",
                saved > 0 ? Ns(saved * scale).c_str() : "failed",
                key > 0 && saved > 0 ? Ratio(saved / key, 3).c_str() : "");
    }
    // The largest size is the one the target names (5e6 in a full run).
    size_t n = sizes.back();
    double key = ns.get("Cofrin", kLoadKeyOrder, n);
    double saved = ns.get("Cofrin", kLoadAsSaved, n);
    // The text of the target below repeats this number, so change both together.
    const double kBound = 1.5;
    // Both times are per entry at the same N, so their ratio equals that of the whole files.
    // Without both, the target is not printed.
    if (key > 0 && saved > 0) {
        fprintf(md,
                "\n| target | measured | required | met |\n|---|---:|---:|:---:|\n"
                "| load at N = %s, file as saved: within 1.5x of key order | %s | <= %s | %s "
                "|\n",
                SizeName(n).c_str(), Ratio(saved / key, 3).c_str(), Ratio(kBound).c_str(),
                saved / key <= kBound ? "yes" : "**no**");
    }
    fprintf(md, "\n");
}

void WriteGrowthTable(FILE* md, const std::vector<Result>& growthResults) {
    std::vector<size_t> sizes = Sizes(growthResults);
    if (sizes.empty()) {
        return;
    }
    Lookup ns(growthResults);
    // 2 ms in ns. The "<= 2" in each line is written out separately and must follow any change
    // here.
    const double kBoundNs = 2e6;
    fprintf(md,
            "### The worst single set while a map grows to N (ms)\n\n"
            "| N | %s | %s | target | met |\n|---:|---:|---:|---:|:---:|\n",
            kWorstGrowthSet, kWorstGrowthSetAtOnce);
    for (size_t n : sizes) {
        double ahead = ns.get("Cofrin", kWorstGrowthSet, n);
        double atOnce = ns.get("Cofrin", kWorstGrowthSetAtOnce, n);
        // Only the first of the two columns is held to the bound; the second is there for
        // comparison.
        fprintf(md, "| %s | %s | %s | <= 2 | %s |\n", SizeName(n).c_str(),
                ahead > 0 ? Ns(ahead / 1e6).c_str() : "failed",
                atOnce > 0 ? Ns(atOnce / 1e6).c_str() : "failed",
                ahead <= 0          ? ""
                : ahead <= kBoundNs ? "yes"
                                    : "**no**");
    }
    fprintf(md, "\n");
}

// Writes one array of objects, first the timed rows and then the memory rows, which carry a null
// time. Returns false if the file cannot be created or closed.
bool WriteJson(const std::string& jsonPath, const std::vector<Result>& results,
               const std::vector<MemoryRow>& memory) {
    FILE* fp = fopen(jsonPath.c_str(), "w");
    if (!fp) {
        return false;
    }
    fprintf(fp, "[\n");
    bool first = true;
    auto begin = [&]() {
        // The separator goes before each object but the first, because JSON allows no comma after
        // the last one.
        fprintf(fp, first ? "  {" : ",\n  {");
        first = false;
    };
    for (const Result& r : results) {
        begin();
        fprintf(fp, "\"system\": %s, \"operation\": %s, \"n\": %zu, ",
                JsonString(r.row.system).c_str(), JsonString(r.row.operation).c_str(), r.row.n);
        if (r.nsPerOp > 0) {
            fprintf(fp, "\"ns_per_op\": %.3f", r.nsPerOp);
        } else {
            // The error is an empty string when a row merely has no samples, so a null time is the
            // sign to look for.
            fprintf(fp, "\"ns_per_op\": null, \"error\": %s", JsonString(r.error).c_str());
        }
        // A row that reported no counter still holds -1 here, and the field is then left out.
        if (r.bytes >= 0) {
            fprintf(fp, ", \"bytes\": %.0f", r.bytes);
        }
        fprintf(fp, "}");
    }
    for (const MemoryRow& m : memory) {
        begin();
        fprintf(fp,
                "\"system\": %s, \"operation\": \"memory\", \"n\": %zu, \"ns_per_op\": null, "
                "\"peak_bytes\": %lld, \"heap_bytes\": %lld}",
                JsonString(m.system).c_str(), m.n, m.peakBytes, m.heapBytes);
    }
    fprintf(fp, "\n]\n");
    // Buffered output may reach the disk only at this point, so the result of fclose also tells of
    // a write that failed late.
    return fclose(fp) == 0;
}

}  // namespace bench
