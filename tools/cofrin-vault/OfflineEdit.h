#ifndef COFRIN_VAULT_TOOL_OFFLINEEDIT_H
#define COFRIN_VAULT_TOOL_OFFLINEEDIT_H

#include <functional>
#include <ostream>
#include <string>

#include "Args.h"
#include "Cofrin.h"

// Changes a vault file offline through the vault's own class, so that the
// rules are the vault's: a Cofrin for the path is opened (which loads the
// file and replays a journal a crash left behind), `apply` runs on it, and
// Close saves the entries atomically and removes the journal.
//
// Before anything is touched it owns the vault (VaultOwnership.h), for the
// whole edit, and checks what would make the edit fail or lose data,
// refusing with one line on `err`:
//   - a server has the vault open (Exit_VaultHeld), whatever the plan says;
//   - the vault file is missing or would not load cleanly (unless
//     `allowDamagedFile`, for recover, which then does what the vault's next
//     open would do: keep a copy of the unreadable bytes and replace them);
//   - the journal exists and `useJournal` is false: a crash left it;
//   - the directory cannot be written.
// What the vault logs meanwhile goes to `err` as notes: above all the copy
// its open keeps of a file that loads otherwise than it stands
// (VaultRewrite.h). Afterwards it checks that the vault file holds exactly the entries the
// vault has and that the journal is gone. If not, the journal is put back
// as it was (removed when there was none), a vault file the probe created is
// removed, and the result is Exit_WriteFailed.
struct EditPlan {
    const char* command;
    std::string path;
    bool useJournal = false;
    bool allowDamagedFile = false;
    bool requireJournal = false;
};

// The plan of an edit command: its vault file is the first argument, and
// --force lets it replay a journal a crash left.
EditPlan EditPlanFor(const char* command, const Args& args);

// Reads the stamp option --`name` into `stamp` when it is given. False after
// a usage error on `err` (its status in `status`) when it is not a stamp.
bool StampOption(const Args& args, const char* name, int32_t* stamp, std::ostream& err,
                 const char* command, int* status);

// Returns the exit status; `apply` runs only when the checks passed.
int RunOfflineEdit(const EditPlan& plan, const std::function<void(Cofrin&)>& apply,
                   std::ostream& err);

#endif
