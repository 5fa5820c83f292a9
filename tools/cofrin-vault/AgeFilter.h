#ifndef COFRIN_VAULT_TOOL_AGEFILTER_H
#define COFRIN_VAULT_TOOL_AGEFILTER_H

#include <stdint.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>

#include "Args.h"

// Which entries by their stamp: the one rule behind prune's bounds and every
// command that selects by age (find, count, top, dump, export).
//
//   --older-than AGE   stamped before now less AGE (AGE as TimeArgs.h reads it)
//   --newer-than AGE   stamped after now less AGE
//   --before DATE      stamped before DATE, in UTC
//   --after DATE       stamped after DATE
//   --permanent        permanent entries only (stamp 0)
//   --end E, --start S prune's bounds in seconds since the epoch (prune only)
//
// The bounds are prune's: both exclusive (an entry exactly 30 days old is
// neither --older-than 30d nor --newer-than 30d), a side left out is open,
// and an entry stamped in the future is newer than any age. A bound leaves
// permanent entries out, as they have no age; with no option at all every
// entry is taken. One upper bound (--older-than, --before or --end) and one
// lower (--newer-than, --after or --start) at most; --permanent goes with
// neither. Stamps compare as signed 32-bit numbers, as the vault's prune
// compares them.
struct AgeFilter {
    int32_t start = 0;  // exclusive lower bound; 0 = open
    int32_t end = 0;    // exclusive upper bound; 0 = open
    bool bounded = false;
    bool permanentOnly = false;

    bool Selects(int32_t stamp) const;
    // True when it takes every entry.
    bool Empty() const { return !bounded && !permanentOnly; }
    // What it takes, for a listing's title: "stamped before 1793491200
    // (2026-11-01T00:00:00Z)", "permanent", ...; "" when Empty().
    std::string Describe() const;
};

// A command's flags and valued options with the age options added. They are
// functions, not sets, as the commands' tables are built before main.
std::set<std::string> WithAgeFlags(std::set<std::string> flags);
std::set<std::string> WithAgeOptions(std::set<std::string> valued);

// Drops from `items` (a vector of anything with a `stamp`) what `filter`
// does not select, keeping the order of the rest.
template <class Items>
void KeepSelected(const AgeFilter& filter, Items* items) {
    if (filter.Empty()) {
        return;
    }
    items->erase(std::remove_if(items->begin(), items->end(),
                                [&](const auto& item) { return !filter.Selects(item.stamp); }),
                 items->end());
}

// The options' help, for a command's --help.
extern const char kAgeHelp[];

// The filter the arguments give (prune's --start and --end included, where
// the command declares them). Exit_Ok, or Exit_Usage after one line on `err`.
int AgeFilterFromArgs(const char* command, const Args& args, AgeFilter* filter, std::ostream& err);

#endif
