/*
 * Combines a vault file and the journal beside it into one view for the reading commands.
 * LoadVaultView fills the map through the loader, scans the file again when that fails, and with
 * `live` replays the journal over the map; ScanVaultView only scans the two files. VaultStateNotes
 * puts the view's state into words, and ForEachInSaveOrder hands out the map's entries.
 */
#include "VaultView.h"

#include <errno.h>
#include <string.h>

#include "Command.h"
#include "ExitCodes.h"
#include "FileRescue.h"
#include "FileSafety.h"
#include "Journal.h"
#include "TextForm.h"
#include "VaultFile.h"

// `journalPath` is set even when the result is false, so a message can name the missing journal;
// `journal` is then left untouched.
bool ScanJournalBeside(const std::string& vaultPath, std::string* journalPath,
                       JournalScan* journal) {
    *journalPath = JournalPathFor(vaultPath.c_str()).chars();
    if (!PathExists(*journalPath)) {
        return false;
    }
    *journal = ScanJournal(*journalPath, nullptr);
    return true;
}

void ScanVaultView(const std::string& path, VaultView* view) {
    view->path = path;
    view->scan = ScanVaultFile(path);
    view->journalExists = ScanJournalBeside(path, &view->journalPath, &view->journal);
    view->neverSaved = view->scan.NeverSaved();
}

int LoadVaultView(const char* command, const std::string& path, bool live, VaultView* view,
                  std::ostream& err) {
    view->path = path;
    view->live = live;
    view->journalExists = ScanJournalBeside(path, &view->journalPath, &view->journal);
    // The loader itself fills the map, so that its slot order is the one the
    // vault gets; records it read before a failure stay, as in the open.
    VaultError loaded = ReadVaultFile(path.c_str(), &view->map);
    // After a clean load the rest of `scan` keeps its defaults: the records and the file size are
    // filled in only by ScanVaultFile.
    view->scan.error = loaded;
    if (loaded != Vault_Ok) {
        // Read again, record by record, to tell what is wrong.
        view->scan = ScanVaultFile(path);
        const VaultScan& scan = view->scan;
        view->neverSaved = scan.NeverSaved();
        // The live view goes on where the next open does: past a missing
        // file (when a journal is there to replay) or a damaged one, not
        // past a file that is there and cannot be opened.
        bool missing = scan.error == Vault_NoFile && !PathExists(path);
        // With `live`, a missing vault that has a journal goes on, and so does one cut short
        // inside a record. A missing vault without a journal fails, as does one that exists but
        // cannot be opened. Without `live`, openGoesOn is false for all of these.
        bool openGoesOn = live && (missing ? view->journalExists : scan.error != Vault_NoFile);
        // A file that was never saved passes even without `live`, as a vault with no entries.
        if (!view->neverSaved && !openGoesOn) {
            return Fail(err, command, ExitCodeFor(scan.error),
                        path + ": " + DescribeScanError(scan));
        }
    }
    if (live && view->journalExists) {
        Journal journal(view->journalPath.c_str());
        // The replay changes view->map in place, on top of whatever records the loader got, so it
        // must come after ReadVaultFile.
        if (journal.Replay(&view->map) < 0) {
            return Fail(err, command, Exit_NoFile,
                        view->journalPath + ": " + OpenFailure(view->journalPath, errno));
        }
    }
    return Exit_Ok;
}

std::vector<std::string> VaultStateNotes(const char* command, const VaultView& view) {
    std::vector<std::string> notes;
    if (view.neverSaved) {
        notes.push_back("note: " + view.path +
                        " is empty: a vault that was created but never saved; it holds no "
                        "entries");
    }
    // The missing file is tested first, because its error also differs from Vault_Ok and the
    // second text would speak of setting aside a file that is not there.
    if (view.live && view.scan.error == Vault_NoFile) {
        notes.push_back("note: " + view.path +
                        " does not exist: the journal alone makes the vault");
    } else if (view.live && view.scan.error != Vault_Ok && !view.neverSaved) {
        notes.push_back("note: " + view.path + ": " + DescribeScanError(view.scan) +
                        "; the next open keeps the " + std::to_string(view.scan.records.size()) +
                        " records before that and sets the file aside");
    }
    const JournalScan& j = view.journal;
    // A journal with no records that was read to its end adds nothing to the file, so it gets no
    // note outside the live view. One that holds no records but stopped early does.
    bool pending = view.journalExists && (j.records > 0 || j.stop != JournalStop_End);
    // Built up front because the live note and the pending note both put it after the word
    // "replay".
    std::string stop = "stops at offset " + std::to_string(j.stopAt) + ": " + j.stopReason;
    if (view.journalExists && !JournalReadToTheEnd(j.stop)) {
        // As the open will: it saves the vault and empties the journal.
        stop += "; the next open keeps a copy of it as " + view.journalPath + ".bad-<unix time>";
    }
    if (view.live) {
        if (!view.journalExists) {
            notes.push_back("note: no journal beside " + view.path +
                            ": the file is the live state");
        } else {
            notes.push_back("note: live: " + view.journalPath +
                            " replayed in memory over the file, " +
                            Counted(j.records, "record", "records") + " (replay " + stop +
                            "); nothing written");
        }
    } else if (pending) {
        // check is pointed to `dump --live`; the other commands are pointed to their own name with
        // --live.
        std::string live = strcmp(command, "check") == 0 || strcmp(command, "dump") == 0
                               ? std::string("dump")
                               : std::string(command);
        std::string note = "note: " + view.journalPath + " beside it holds " +
                           Counted(j.records, "record", "records") + " not in this file (replay " +
                           stop + "); `cofrin-vault " + live + " --live " + view.path +
                           "` shows the vault with them";
        note += ", `cofrin-vault recover " + view.path +
                "` writes them into the file once no server has the vault open";
        notes.push_back(note);
    }
    return notes;
}

void NoteVaultState(const char* command, const VaultView& view, std::ostream& err) {
    for (const std::string& note : VaultStateNotes(command, view)) {
        Fail(err, command, 0, note);
    }
}

// Goes through the slots in table order and works out the offset each record would have if the map
// were written as it is. The first lies at 10; with a key of 3 bytes and a value of 5 it takes 7 +
// 3 + 5 = 15 bytes, so the next lies at 25.
void ForEachInSaveOrder(const VaultMap& map,
                        const std::function<void(const ScannedRecord&)>& each) {
    const VaultMap::Table& t = map.table();
    // One record is reused for all calls, so `each` must copy what it wants to keep, as
    // LoadVaultEntries does.
    ScannedRecord r;
    long offset = 10;  // after the header
    for (uint32_t i = 0; i < t.capacity(); i++) {
        const VaultMap::Entry* e = t.slotPayload(i);
        // A null payload marks a slot without an entry; it takes no room in the file, so the
        // offset stays where it is.
        if (!e) {
            continue;
        }
        r.offset = offset;
        r.stamp = static_cast<int32_t>(e->stamp);
        r.key.assign(e->key().chars(), e->key().length());
        r.value.assign(e->value().chars(), e->value().length());
        each(r);
        // Added after the call, so that `each` sees where its record starts, not where it ends.
        offset += 7 + static_cast<long>(r.key.size() + r.value.size());
    }
}
