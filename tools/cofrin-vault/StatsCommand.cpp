// stats: what a vault holds once loaded, and how the map holds it.

#include <stdio.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "VaultFile.h"
#include "VaultScan.h"

namespace {

// Nearest-rank percentile of sorted, non-empty `v`.
size_t Percentile(const std::vector<size_t>& v, int p) {
    size_t rank = (v.size() * static_cast<size_t>(p) + 99) / 100;
    return v[rank == 0 ? 0 : rank - 1];
}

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

int RunStats(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    VaultScan scan = ScanVaultFile(path);
    if (scan.error != Vault_Ok) {
        return Fail(err, "stats", ExitCodeFor(scan.error), path + ": " + DescribeScanError(scan));
    }
    // The map as the vault loads it: its capacity is the one a server gets.
    VaultMap map;
    if (ReadVaultFile(path.c_str(), &map) != Vault_Ok) {
        return Fail(err, "stats", Exit_Truncated, path + ": changed while read");
    }
    std::vector<size_t> keys, values;
    size_t permanent = 0, keyBytes = 0, valueBytes = 0;
    bool anyStamp = false;
    int32_t oldest = 0, newest = 0;
    const VaultMap::Table& t = map.table();
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        if (!e) {
            continue;
        }
        keys.push_back(e->key.length());
        values.push_back(e->value.value.length());
        keyBytes += e->key.length();
        valueBytes += e->value.value.length();
        int32_t s = e->value.stamp;
        if (s == 0) {
            permanent++;
        } else if (!anyStamp) {
            anyStamp = true;
            oldest = newest = s;
        } else {
            oldest = std::min(oldest, s);
            newest = std::max(newest, s);
        }
    }
    char fill[64];
    snprintf(fill, sizeof(fill), "%.1f%%",
             t.capacity() ? 100.0 * t.elements() / t.capacity() : 0.0);
    out << "file          " << path << " (" << scan.fileSize << " bytes, " << scan.records.size()
        << " records)\n"
        << "entries       " << map.elements() << "\n"
        << "permanent     " << permanent << "\n"
        << "key bytes     " << keyBytes << "\n"
        << "value bytes   " << valueBytes << "\n"
        << "key length    " << Lengths(keys) << "\n"
        << "value length  " << Lengths(values) << "\n"
        << "stamps        "
        << (anyStamp ? Stamp(oldest) + " .. " + Stamp(newest) : std::string("none but permanent"))
        << "\n"
        << "map capacity  " << t.capacity() << " slots when loaded, " << t.elements() << " used ("
        << fill << ")\n";
    return Exit_Ok;
}

}  // namespace

const Command kStatsCommand = {
    "stats",
    "stats FILE",
    "Entries, permanent entries, bytes, key/value length percentiles, stamp range, map capacity.",
    "Loads FILE as the vault does (it must load cleanly, see check) and reports:\n"
    "the file's size and record count; the entries loaded and how many are\n"
    "permanent (stamp 0); the key and value bytes in all; the key and value\n"
    "lengths (minimum, nearest-rank 50th, 90th and 99th percentile, maximum);\n"
    "the oldest and newest stamp that is not permanent; and the capacity of the\n"
    "entry map right after loading, with how full it is.\n",
    {},
    {},
    1,
    1,
    RunStats,
};
