// prune: removes the entries stamped inside a range, given in seconds, as an
// age or as a date; --dry-run lists them and writes nothing.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Command.h"
#include "EntryFormats.h"
#include "ExitCodes.h"
#include "OfflineEdit.h"
#include "AgeFilter.h"
#include "TextForm.h"
#include "VaultLock.h"
#include "VaultView.h"

namespace {

// Words for the dry run's title. A start and end of 0 both leave their side open, so that pair
// reads like no bound at all; one side that is not 0, say start 0 and end 500 with `bounded` set,
// is enough to have the bounds described.
std::string Range(const AgeFilter& bounds) {
    return bounds.bounded && !(bounds.start == 0 && bounds.end == 0)
               ? bounds.Describe()
               : "every entry that is not permanent";
}

// What prune would remove, read-only: the same refusals as the prune itself
// (a server has the vault open, a journal without --force, a file that does
// not load cleanly), then the entries, in key order.
int DryRun(const Args& args, const AgeFilter& bounds, std::ostream& out, std::ostream& err) {
    const std::string& path = args.positional[0];
    EntryFormat format;
    // Settled before the vault is looked at, so a bad --format fails the same way whatever state
    // the file is in.
    int status = EntryFormatOption("prune", args, &format, err);
    if (status != Exit_Ok) {
        return status;
    }
    // The checks keep the order RunOfflineEdit has: held vault, file scan, journal. A vault that
    // is both held and damaged thus gives Exit_VaultHeld here as in the real prune. This check
    // only asks; the edit takes the lock and keeps it.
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
    // With --force the view has the journal's changes replayed in memory, so the selection below
    // works on the entries the prune would find after opening the vault.
    VaultView view;
    status = LoadVaultView("prune", path, force, &view, err);
    if (status != Exit_Ok) {
        return status;
    }
    // Comes after the load because the view is what tells whether a journal exists and where.
    if (view.journalExists && !force) {
        return Fail(err, "prune", Exit_JournalPresent,
                    view.journalPath +
                        " exists: a crash left it; the prune would be refused (--force "
                        "replays it first: add it to see what that prune would remove)");
    }
    // Collected before anything is printed: the title holds the count, and the writer takes the
    // title when it is made.
    std::vector<ScannedRecord> going;
    ForEachInSaveOrder(view.map, [&](const ScannedRecord& r) {
        // Both bounds are exclusive: start 100 and end 200 select stamps 101 to 199, and stamp 0
        // is never selected.
        if (PruneSelects(r.stamp, bounds.start, bounds.end)) {
            going.push_back(r);
        }
    });
    // The map holds a key once, so comparing keys alone fixes the order and an unstable sort is
    // enough.
    std::sort(going.begin(), going.end(),
              [](const ScannedRecord& a, const ScannedRecord& b) { return a.key < b.key; });
    ListingInfo info;
    info.title = path + ": prune would remove " + Counted(going.size(), "entry", "entries") +
                 " of " + std::to_string(view.map.elements()) + ", " + Range(bounds) +
                 "; dry run, nothing written";
    // The records come from the map and are sorted by key, so a position in the file would say
    // nothing here.
    info.offsets = false;
    std::unique_ptr<EntryWriter> writer = MakeEntryWriter(format, info, out);
    for (const ScannedRecord& r : going) {
        writer->Add(r);
    }
    writer->End();
    return Exit_Ok;
}

// Turns the age options into one pair of bounds, then either lists with them or edits with them.
// Because both paths get the same AgeFilter, a dry run and the prune after it differ only by what
// an age relative to now shifts in between.
int RunPrune(const Args& args, std::ostream& out, std::ostream& err) {
    AgeFilter bounds;
    int status = AgeFilterFromArgs("prune", args, &bounds, err);
    if (status != Exit_Ok) {
        return status;
    }
    if (args.Has("dry-run")) {
        return DryRun(args, bounds, out, err);
    }
    // Reached only without --dry-run. The edit prints a single count and no entries, so a format
    // is refused as a usage error before the vault is locked.
    if (args.Value("format")) {
        return Fail(err, "prune", Exit_Usage, "--format goes with --dry-run");
    }
    // Filled in by the callback, which runs only once the edit's checks have passed. A save that
    // fails afterwards can leave a count here for entries still in the file, so it is printed only
    // after Exit_Ok.
    size_t removed = 0;
    // The plan from EditPlanFor sets `useJournal` from --force and leaves `allowDamagedFile`
    // false, so a missing or damaged vault is refused even with --force.
    status = RunOfflineEdit(
        EditPlanFor("prune", args),
        [&](Cofrin& vault) { removed = vault.Prune(bounds.start, bounds.end); }, err);
    if (status != Exit_Ok) {
        return status;
    }
    out << "pruned " << Counted(removed, "entry", "entries") << "\n";
    return Exit_Ok;
}

}  // namespace

// The first option list names the flags read with Has, the second the options read with Value; the
// two 1s allow exactly one argument, the vault file. WriteManPage prints the details line by line
// without filling, so their line breaks and alignment show in the manual.
const Command kPruneCommand = {
    "prune",
    "prune FILE [--start S | --newer-than AGE | --after DATE] [--end E | --older-than AGE | "
    "--before DATE] [--dry-run [--format text|json|csv]] [--force]",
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
    "  --newer-than AGE   the lower bound is now less AGE\n"
    "  --after DATE       the lower bound is DATE, in UTC\n"
    "The same options select by age in find, count, top, dump and export, with\n"
    "the same meaning: prune --dry-run and find list the same entries.\n"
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
    {"start", "end", "older-than", "before", "newer-than", "after", "format"},
    1,
    1,
    RunPrune,
};
