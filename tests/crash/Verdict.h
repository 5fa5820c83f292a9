#ifndef COFRIN_TESTS_CRASH_VERDICT_H
#define COFRIN_TESTS_CRASH_VERDICT_H

// Whether what a vault's files hold after a run may be there, given what the
// run did.
//
// A state that may be there is always "some save, then the first j records
// the journal received after it": a later state than the run can have
// reached is a corruption, and so is anything that is no such state at all;
// a state older than what the run had certainly put into a file is a loss.

#include <stddef.h>

#include <string>
#include <vector>

#include "Model.h"
#include "Plan.h"

namespace crash {

enum class Outcome { Ok, Loss, Corruption };

struct Verdict {
    Outcome outcome = Outcome::Ok;
    std::string why;
};

// How far a run got, as far as the harness can tell.
struct Progress {
    size_t done = 0;   // operations [0, done) had returned
    size_t limit = 0;  // operations from `limit` on had not begun; the host's
                       // final save counts as operation plan.size()
};

// Whether `disk` is `base` with j of t.records[from, to) applied, for some j
// in [minApplied, to - from]. The inserts one operation writes for touched
// stamps come in the module's order, not the model's: a journal cut among
// them may hold any of them.
bool MatchesSomePrefix(const ModelEntries& base, const Track& t, size_t from, size_t to,
                       size_t minApplied, const DiskEntries& disk, const Clock& clock,
                       std::string* why);

// The check after a kill, when every save succeeds: the files must hold one
// of the states the run passed through between `progress.done` and
// `progress.limit`. Records that stdio had to write out by `done` (all but
// the last `bufferBytes` of the journal) must be there. `inSave`: the host
// died inside a save of this vault (writing its temporary file, or at the
// rename); the files must then hold exactly what that save writes.
Verdict JudgeAfterKill(const Track& t, const DiskEntries& disk, const Progress& progress,
                       const Clock& clock, size_t bufferBytes, bool inSave = false);

}  // namespace crash

#endif
