// stats: what a vault holds once loaded, how old its entries are, and how
// the map holds them.

#include <stdio.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "TimeArgs.h"
#include "VaultView.h"

namespace {

// Nearest-rank percentile of sorted, non-empty `v`.
size_t Percentile(const std::vector<size_t>& v, int p) {
    // Adding 99 before dividing rounds the 1-based rank up: for 10 values, p 90 gives 999 / 100 =
    // 9, so v[8], and p 99 gives 1089 / 100 = 10, so v[9]. The rank comes out 0 just for p = 0,
    // which then takes the smallest value.
    size_t rank = (v.size() * static_cast<size_t>(p) + 99) / 100;
    return v[rank == 0 ? 0 : rank - 1];
}

// Takes its vector by value so that the sort leaves the caller's list in its order. The empty case
// returns early because front(), back() and Percentile all need at least one element.
std::string Lengths(std::vector<size_t> v) {
    if (v.empty()) {
        return "-";
    }
    std::sort(v.begin(), v.end());
    char buf[128];
    snprintf(buf, sizeof(buf), "min %zu  p50 %zu  p90 %zu  p99 %zu  max %zu", v.front(),
             Percentile(v, 50), Percentile(v, 90), Percentile(v, 99), v.back());
    return buf;
}

std::string Stamp(int32_t s) {
    return std::to_string(s) + " (" + StampUtc(s) + ")";
}

// The age bands of the histogram: an entry falls in the first whose bound
// its age (now - stamp) is under. Each band is named as the span it is, so
// that no row reads as a running total.
struct AgeClass {
    const char* name;
    int64_t under;  // seconds
};
// Bounds must rise, since AgeHistogram::Add takes the first one the age is under: an age of
// exactly 604800 is not under 7 * 86400 and goes to "7 to 30 days". The INT64_MAX bound catches
// what the others leave. The count below follows the array, so a new band gets its counter and its
// row without further changes.
const AgeClass kAgeClasses[] = {
    {"under 1 day", 86400},          {"1 to 7 days", 7 * 86400},      {"7 to 30 days", 30 * 86400},
    {"30 to 365 days", 365 * 86400}, {"365 days or more", INT64_MAX},
};
const size_t kAgeClassCount = sizeof(kAgeClasses) / sizeof(kAgeClasses[0]);

// Add raises one counter for an entry and returns, so no entry shows up in two rows of Write.
struct AgeHistogram {
    size_t permanent = 0;
    size_t future = 0;  // stamped after now
    size_t classes[kAgeClassCount] = {};

    void Add(int32_t stamp, int64_t now) {
        // Tested before the age is worked out: a permanent entry would otherwise count as stamped
        // in 1970 and land in the oldest band.
        if (stamp == 0) {
            permanent++;
            return;
        }
        // The subtraction is done in 64 bits, so a stamp before 1970 just gives a greater age: now
        // 1000 and stamp -500 make 1500.
        int64_t age = now - stamp;
        if (age < 0) {
            future++;
            return;
        }
        for (size_t i = 0; i < kAgeClassCount; i++) {
            if (age < kAgeClasses[i].under) {
                classes[i]++;
                return;
            }
        }
    }

    // `total` is the base of the percentages and should be the number of entries added; 0 prints
    // 0.0% instead of dividing by it. The name column is 16 wide, exactly the length of "365 days
    // or more", so a longer band name would push its row out of line.
    void Write(size_t total, std::ostream& out) const {
        auto row = [&](const char* name, size_t n) {
            char buf[96];
            snprintf(buf, sizeof(buf), "  %-16s %10zu  %5.1f%%\n", name, n,
                     total ? 100.0 * static_cast<double>(n) / static_cast<double>(total) : 0.0);
            out << buf;
        };
        row("permanent", permanent);
        if (future) {
            row("in the future", future);
        }
        for (size_t i = 0; i < kAgeClassCount; i++) {
            row(kAgeClasses[i].name, classes[i]);
        }
    }
};

int RunStats(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    VaultView view;
    // A failed load ends here with the loader's own status, before anything has gone to `out`.
    int status = LoadVaultView("stats", path, args.Has("live"), &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    // Supplies just the size and record count of the first line, for the file alone. The entry
    // figures come from the loaded map, so the two counts may differ.
    VaultScan scan = ScanVaultFile(path);
    const VaultMap& map = view.map;
    // Read once, so that every age and the "as of" line refer to the same moment.
    int64_t now = ToolNow();
    std::vector<size_t> keys, values;
    size_t keyBytes = 0, valueBytes = 0;
    bool anyStamp = false;
    int32_t oldest = 0, newest = 0;
    AgeHistogram ages;
    const VaultMap::Table& t = map.table();
    // Walks the table slot by slot; a slot without an entry gives null and is skipped.
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        if (!e) {
            continue;
        }
        keys.push_back(e->key().length());
        values.push_back(e->value().length());
        keyBytes += e->key().length();
        valueBytes += e->value().length();
        int32_t s = static_cast<int32_t>(e->stamp);
        ages.Add(s, now);
        // Permanent entries stay out of the range, or 0 would pass for the oldest stamp.
        if (s == 0) {
            continue;
        }
        if (!anyStamp) {
            anyStamp = true;
            oldest = newest = s;
        } else {
            oldest = std::min(oldest, s);
            newest = std::max(newest, s);
        }
    }
    char fill[64];
    // The 100.0 makes the division a floating-point one: 3 elements in 8 slots print 37.5%. A
    // table without slots prints 0.0%.
    snprintf(fill, sizeof(fill), "%.1f%%",
             t.capacity() ? 100.0 * t.elements() / t.capacity() : 0.0);
    out << "file          " << path;
    if (scan.fileSize >= 0) {
        out << " (" << scan.fileSize << " bytes, " << scan.records.size() << " records)";
    } else {
        out << " (missing)";
    }
    out << "\n";
    if (view.live) {
        out << "live          the file with " << view.journalPath << " replayed: "
            << (view.journalExists ? std::to_string(view.journal.records) : std::string("no"))
            << " journal records\n";
    }
    out << "entries       " << map.elements() << "\n"
        << "permanent     " << ages.permanent << "\n"
        << "key bytes     " << keyBytes << "\n"
        << "value bytes   " << valueBytes << "\n"
        << "key length    " << Lengths(keys) << "\n"
        << "value length  " << Lengths(values) << "\n"
        << "stamps        "
        << (anyStamp ? Stamp(oldest) + " .. " + Stamp(newest) : std::string("none but permanent"))
        << "\n"
        << "ages          as of " << Stamp(static_cast<int32_t>(now)) << "\n";
    // The loop above adds each entry of the map once, so elements() is the matching total.
    ages.Write(map.elements(), out);
    out << "map capacity  " << t.capacity() << " slots when loaded, " << t.elements() << " used ("
        << fill << ")\n";
    for (const std::string& note : VaultStateNotes("stats", view)) {
        out << note << "\n";
    }
    return Exit_Ok;
}

}  // namespace

// The help text spells out the bands and percentiles by hand, so a change to kAgeClasses or
// Lengths has to be repeated here. The "live" option is the name RunStats asks `args` for.
const Command kStatsCommand = {
    "stats",
    "stats FILE [--live]",
    "Entries, bytes, length percentiles, stamp range, a histogram of ages, map capacity.",
    "Loads FILE as the vault does (it must load cleanly, see check) and reports:\n"
    "the file's size and record count; the entries loaded and how many are\n"
    "permanent (stamp 0); the key and value bytes in all; the key and value\n"
    "lengths (minimum, nearest-rank 50th, 90th and 99th percentile, maximum);\n"
    "the oldest and newest stamp that is not permanent; a histogram of the\n"
    "entries' ages as of now, each entry in one band: permanent; under 1 day; 1\n"
    "to 7 days; 7 to 30 days; 30 to 365 days; 365 days or more; and in the\n"
    "future, when there are any (a band takes its lower end: an entry exactly 7\n"
    "days old is in \"7 to 30 days\"), with which to choose a cutoff for prune\n"
    "--older-than or find --older-than; and the capacity of the entry map right\n"
    "after loading, with how full it is.\n"
    "\n"
    "A journal beside the file that holds records is noted at the end, with its\n"
    "record count. An empty file (a vault created but never saved) is an empty\n"
    "vault.\n"
    "\n"
    "  --live  the same for what the vault's next open would hold: the file with\n"
    "          its journal replayed in memory (see dump --live); nothing written.\n",
    {"live"},
    {},
    1,
    1,
    RunStats,
};
