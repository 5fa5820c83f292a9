#ifndef COFRIN_TESTS_CRASH_PAWNSCRIPT_H
#define COFRIN_TESTS_CRASH_PAWNSCRIPT_H

// Writes a plan as a Pawn script for zarvo-host.
//
// What the script prints, one line each, flushed at once:
//   go                 main() has started
//   p<n>               the first n operations are done (after every Open and
//                      Close, and every few operations)
//   openfail <n> <v>   operation n, an Open of vault v, returned -1
//   BAD <n> ...        operation n (a Check or a Prune) saw something other
//                      than the model expects
//   end                every operation is done
// Operations on a vault that is not open (never opened, or its Open failed)
// are skipped.

#include <stddef.h>

#include <string>
#include <vector>

#include "Plan.h"

namespace crash {

struct ScriptOptions {
    size_t crashBefore = static_cast<size_t>(-1);  // host_crash() before this operation
    bool crashAtEnd = false;                       // host_crash() after the last one
    int32_t nowEarliest = 0, nowLatest = 0;        // what a "now" stamp may read
    size_t markEvery = 16;
    bool checkPrunes = true;  // BAD when a prune removes another count than the model's
};

std::string WriteScript(const Universe& u, const std::vector<Op>& plan, const Simulation& sim,
                        const ScriptOptions& options);

// A Pawn string literal holding exactly the bytes of `s`.
std::string PawnLiteral(const std::string& s);

}  // namespace crash

#endif
