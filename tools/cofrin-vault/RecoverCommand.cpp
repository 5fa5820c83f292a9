// recover: replays a journal left behind into the vault file, offline.

#include <ostream>
#include <string>

#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "JournalScan.h"
#include "OfflineEdit.h"

namespace {

// Runs an edit that changes nothing itself: opening the vault replays the journal, and closing it
// saves the entries and removes the journal.
int RunRecover(const Args& args, std::ostream& out, std::ostream& err) {
    EditPlan plan;
    plan.command = "recover";
    plan.path = args.positional[0];
    // Replaying is the purpose here, so no --force is asked for. The two settings below accept a
    // vault file that is missing or does not load, but insist on a journal; without one the edit
    // ends with Exit_NoFile.
    plan.useJournal = true;
    plan.allowDamagedFile = true;
    plan.requireJournal = true;
    // What the replay will meet, for the report; the replay itself is the
    // vault's own, inside Open.
    const std::string journal = JournalPathFor(plan.path.c_str()).chars();
    // Scanned before the edit because a successful one removes the journal. If there is none, the
    // edit fails and this result is never printed.
    JournalScan scan = ScanJournal(journal, nullptr);
    size_t entries = 0;
    // The callback runs between Open and Close, so the count is of all entries after the replay,
    // not of those the journal touched.
    int status = RunOfflineEdit(
        plan, [&](Cofrin& vault) { entries = vault.Items(); }, err);
    if (status != Exit_Ok) {
        return status;
    }
    out << "recovered " << plan.path << ": applied " << scan.records
        << (scan.records == 1 ? " journal record" : " journal records") << " (stopped at offset "
        << scan.stopAt << ": " << scan.stopReason << "); " << entries
        << (entries == 1 ? " entry" : " entries") << "; journal removed\n";
    return Exit_Ok;
}

}  // namespace

// Both option lists are empty: the command takes the vault's path and nothing else.
const Command kRecoverCommand = {
    "recover",
    "recover VAULT",
    "Replays a journal left behind into the vault file offline, then removes the journal.",
    "Does exactly what the vault's next open would: loads VAULT (a missing file\n"
    "is an empty vault; an unreadable one is first copied aside to\n"
    "VAULT.bad-<time>, as the vault does), replays the journal beside it\n"
    "(NAME.journal for NAME.vault) up to its last complete record, writes the\n"
    "vault file atomically, and removes the journal. A vault that a server has\n"
    "open is refused (exit 9): its journal is live, not left by a crash.\n"
    "\n"
    "Exit 1 when there is no journal. When the vault file cannot be written,\n"
    "the vault file and the journal are left as they were (exit 7).\n",
    {},
    {},
    1,
    1,
    RunRecover,
};
