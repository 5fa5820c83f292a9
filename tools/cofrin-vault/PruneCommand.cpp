// prune: removes the entries stamped inside a range, given in seconds, as an
// age or as a date; --dry-run lists them and writes nothing.

#include <time.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "EntryFormats.h"
#include "ExitCodes.h"
#include "OfflineEdit.h"
#include "TextForm.h"
#include "TimeArgs.h"
#include "VaultLock.h"
#include "VaultView.h"

namespace {

// The prune's bounds from the options: --start and one of --end,
// --older-than and --before. False after a usage error on `err`.
bool Bounds(const Args& args, int32_t* start, int32_t* end, std::ostream& err, int* status) {
    if (!StampOption(args, "start", start, err, "prune", status) ||
        !StampOption(args, "end", end, err, "prune", status)) {
        return false;
    }
    const std::string* age = args.Value("older-than");
    const std::string* date = args.Value("before");
    if ((args.Value("end") != nullptr) + (age != nullptr) + (date != nullptr) > 1) {
        *status = Fail(err, "prune", Exit_Usage,
                       "--end, --older-than and --before each set the upper bound: give one");
        return false;
    }
    int64_t bound;
    if (age) {
        int64_t seconds;
        if (!ParseAge(*age, &seconds)) {
            *status = Fail(err, "prune", Exit_Usage,
                           "--older-than " + *age +
                               ": not an age (a whole number with s, m, h, d, w or y, e.g. 30d)");
            return false;
        }
        bound = static_cast<int64_t>(time(nullptr)) - seconds;
    } else if (date) {
        if (!ParseUtcDate(*date, &bound)) {
            *status = Fail(
                err, "prune", Exit_Usage,
                "--before " + *date + ": not a UTC date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS])");
            return false;
        }
    } else {
        return true;
    }
    // Stamps are 32-bit; 0 would open the bound instead of closing it.
    if (bound <= INT32_MIN || bound > INT32_MAX || bound == 0) {
        *status = Fail(err, "prune", Exit_Usage,
                       "the bound " + std::to_string(bound) + " is outside the stamps' range");
        return false;
    }
    *end = static_cast<int32_t>(bound);
    return true;
}

std::string Range(int32_t start, int32_t end) {
    auto stamp = [](int32_t s) { return std::to_string(s) + " (" + StampUtc(s) + ")"; };
    if (start == 0 && end == 0) {
        return "every entry that is not permanent";
    }
    if (start == 0) {
        return "stamped before " + stamp(end);
    }
    if (end == 0) {
        return "stamped after " + stamp(start);
    }
    return "stamped after " + stamp(start) + " and before " + stamp(end);
}

// What prune would remove, read-only: the same refusals as the prune itself
// (a server has the vault open, a journal without --force, a file that does
// not load cleanly), then the entries, in key order.
int DryRun(const Args& args, int32_t start, int32_t end, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    EntryFormat format;
    int status = EntryFormatOption("prune", args, &format, err);
    if (status != Exit_Ok) {
        return status;
    }
    if (VaultIsHeldElsewhere(path.c_str())) {
        return Fail(err, "prune", Exit_VaultHeld,
                    path + ": a server has the vault open; the prune would be refused");
    }
    VaultScan scan = ScanVaultFile(path);
    if (scan.error != Vault_Ok) {
        return Fail(err, "prune", ExitCodeFor(scan.error),
                    path + ": " + DescribeScanError(scan) + "; the prune would be refused");
    }
    bool force = args.Has("force");
    VaultView view;
    status = LoadVaultView("prune", path, force, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    if (view.journalExists && !force) {
        return Fail(err, "prune", Exit_JournalPresent,
                    view.journalPath +
                        " exists: a crash left it; the prune would be refused (--force "
                        "replays it first: add it to see what that prune would remove)");
    }
    std::vector<ScannedRecord> going;
    ForEachInSaveOrder(view.map, [&](const ScannedRecord& r) {
        if (PruneSelects(r.stamp, start, end)) {
            going.push_back(r);
        }
    });
    std::sort(going.begin(), going.end(),
              [](const ScannedRecord& a, const ScannedRecord& b) { return a.key < b.key; });
    ListingInfo info;
    info.title = path + ": prune would remove " + Counted(going.size(), "entry", "entries") +
                 " of " + std::to_string(view.map.elements()) + ", " + Range(start, end) +
                 "; dry run, nothing written";
    info.offsets = false;
    std::unique_ptr<EntryWriter> writer = MakeEntryWriter(format, info, out);
    for (const ScannedRecord& r : going) {
        writer->Add(r);
    }
    writer->End();
    return Exit_Ok;
}

int RunPrune(const Args& args, std::ostream& out, std::ostream& err) {
    int32_t start = 0, end = 0;
    int status = 0;
    if (!Bounds(args, &start, &end, err, &status)) {
        return status;
    }
    if (args.Has("dry-run")) {
        return DryRun(args, start, end, out, err);
    }
    if (args.Value("format")) {
        return Fail(err, "prune", Exit_Usage, "--format goes with --dry-run");
    }
    size_t removed = 0;
    status = RunOfflineEdit(
        EditPlanFor("prune", args), [&](Cofrin& vault) { removed = vault.Prune(start, end); }, err);
    if (status != Exit_Ok) {
        return status;
    }
    out << "pruned " << Counted(removed, "entry", "entries") << "\n";
    return Exit_Ok;
}

}  // namespace

const Command kPruneCommand = {
    "prune",
    "prune FILE [--start S] [--end E | --older-than AGE | --before DATE] [--dry-run "
    "[--format text|json|csv]] [--force]",
    "Removes the entries stamped strictly between two bounds, as the vault's prune does.",
    "A bound left out (or 0) leaves its side open; both bounds are exclusive;\n"
    "permanent entries (stamp 0) are never removed. With neither bound every\n"
    "entry that is not permanent goes.\n"
    "\n"
    "  --start S          the lower bound, in seconds since the epoch\n"
    "  --end E            the upper bound, in seconds since the epoch\n"
    "  --older-than AGE   the upper bound is now less AGE: a whole number with s,\n"
    "                     m, h, d, w or y (365 days), e.g. 30d; a bare number is\n"
    "                     seconds. Removes what was not set or touched for AGE.\n"
    "  --before DATE      the upper bound is DATE, in UTC: YYYY-MM-DD (its\n"
    "                     midnight) or YYYY-MM-DDTHH:MM[:SS]\n"
    "  --dry-run          lists what would be removed (in key order; --format as\n"
    "                     dump's, without offsets) and writes nothing, not even\n"
    "                     the lock; it refuses what the prune would refuse\n"
    "  --force            also when a crash left the vault's journal: the journal\n"
    "                     is replayed first, as the vault's next open would, then\n"
    "                     removed. Only when no server has the vault open.\n"
    "stats shows the entries' ages, with which to choose the bound.\n"
    "\n"
    "The vault file must exist and load cleanly (see check). The edit goes\n"
    "through the vault itself: it is opened, pruned and closed, so the file is\n"
    "replaced atomically. Nothing is written when the command fails. Without\n"
    "--force a vault whose journal exists is refused (exit 6). A vault that a\n"
    "server has open is refused (exit 9), with or without --force.\n",
    {"force", "dry-run"},
    {"start", "end", "older-than", "before", "format"},
    1,
    1,
    RunPrune,
};
