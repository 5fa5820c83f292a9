/*
 * Turns a command's age options into a pair of exclusive stamp bounds, then tests stamps against
 * them and puts them into words. AgeFilterFromArgs takes at most one option per side through
 * OneOf, and BoundOf converts its text to a 32-bit stamp, which goes to end for the upper side and
 * to start for the lower. A 0 in either field means that side is open, so bounded records
 * separately that a bound was given at all.
 */
#include "AgeFilter.h"

#include <initializer_list>

#include "Command.h"
#include "ExitCodes.h"
#include "TextForm.h"
#include "TimeArgs.h"
#include "VaultMap.h"

std::set<std::string> WithAgeFlags(std::set<std::string> flags) {
    flags.insert("permanent");
    return flags;
}

std::set<std::string> WithAgeOptions(std::set<std::string> valued) {
    // start and end stay out: a command that wants them declares them itself, and elsewhere
    // ParseArgs refuses them, so AgeFilterFromArgs finds no value.
    valued.insert({"older-than", "newer-than", "before", "after"});
    return valued;
}

const char kAgeHelp[] =
    "Which entries by age (bounds exclusive, as prune's; a bound leaves permanent\n"
    "entries out; a stamp in the future is newer than any age):\n"
    "  --older-than AGE    stamped before now less AGE: a whole number with s, m,\n"
    "                      h, d, w or y (365 days), e.g. 30d; a bare number is\n"
    "                      seconds. Not set or touched for AGE.\n"
    "  --newer-than AGE    stamped after now less AGE: set or touched within AGE\n"
    "  --before DATE       stamped before DATE, in UTC: YYYY-MM-DD (its midnight)\n"
    "                      or YYYY-MM-DDTHH:MM[:SS]\n"
    "  --after DATE        stamped after DATE\n"
    "  --permanent         the permanent entries (stamp 0) only\n";

namespace {

// One bound as it was given: which option, and its text.
struct Given {
    const char* option = nullptr;
    // Points into the values map of the Args it was read from, so a Given must not outlive that
    // Args.
    const std::string* text = nullptr;
};

// The bound of one side from at most one of its options; false after a
// usage error on `err`.
bool OneOf(const char* command, const Args& args, std::initializer_list<const char*> options,
           Given* given, std::ostream& err, int* status) {
    // Goes on after a hit, since a second hit is the error. The same option given twice is not
    // seen here: Args keeps one value per name, the last.
    for (const char* option : options) {
        const std::string* text = args.Value(option);
        if (!text) {
            continue;
        }
        if (given->option) {
            std::string all;
            for (const char* o : options) {
                all += std::string(all.empty() ? "--" : ", --") + o;
            }
            *status = Fail(err, command, Exit_Usage, all + " each set one bound: give one");
            return false;
        }
        given->option = option;
        given->text = text;
    }
    return true;
}

// The stamp a given bound stands for; false after a usage error on `err`.
bool BoundOf(const char* command, const Given& given, int64_t now, int32_t* stamp,
             std::ostream& err, int* status) {
    std::string option = given.option;
    const std::string& text = *given.text;
    int64_t bound;
    if (option == "older-than" || option == "newer-than") {
        int64_t seconds;
        if (!ParseAge(text, &seconds)) {
            *status = Fail(err, command, Exit_Usage,
                           "--" + option + " " + text +
                               ": not an age (a whole number with s, m, h, d, w or y, e.g. 30d)");
            return false;
        }
        // Both age options give the same point in time; whether the caller stores it in end or
        // start makes it an upper or a lower bound. With now at 1800000000, 30d (2592000 seconds)
        // gives 1797408000.
        bound = now - seconds;
    } else if (option == "before" || option == "after") {
        if (!ParseUtcDate(text, &bound)) {
            *status = Fail(err, command, Exit_Usage,
                           "--" + option + " " + text +
                               ": not a UTC date (YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS])");
            return false;
        }
    } else {
        int32_t s;
        if (!ParseStamp(text, &s)) {
            *status = Fail(err, command, Exit_Usage,
                           "--" + option + " " + text +
                               ": not a stamp (whole seconds since the epoch, 32-bit signed)");
            return false;
        }
        // prune's --start 0 and --end 0 leave their side open.
        *stamp = s;
        // Returns ahead of the range check below, which would refuse that 0.
        return true;
    }
    // Stamps are 32-bit; 0 would open the bound instead of closing it.
    if (bound <= INT32_MIN || bound > INT32_MAX || bound == 0) {
        *status = Fail(err, command, Exit_Usage,
                       "--" + option + " " + text + ": the bound " + std::to_string(bound) +
                           " is outside the stamps' range");
        return false;
    }
    *stamp = static_cast<int32_t>(bound);
    return true;
}

std::string StampText(int32_t s) {
    return std::to_string(s) + " (" + StampUtc(s) + ")";
}

}  // namespace

bool AgeFilter::Selects(int32_t stamp) const {
    if (permanentOnly) {
        return stamp == 0;
    }
    return !bounded || PruneSelects(stamp, start, end);
}

std::string AgeFilter::Describe() const {
    if (permanentOnly) {
        return "permanent";
    }
    if (!bounded) {
        return "";
    }
    // Reached when prune is given --end 0, say: both sides are open, yet permanent entries are
    // left out. Testing this first lets the next two cases read a single 0 as one open side.
    if (start == 0 && end == 0) {
        return "not permanent";
    }
    if (start == 0) {
        return "stamped before " + StampText(end);
    }
    if (end == 0) {
        return "stamped after " + StampText(start);
    }
    return "stamped after " + StampText(start) + " and before " + StampText(end);
}

int AgeFilterFromArgs(const char* command, const Args& args, AgeFilter* filter, std::ostream& err) {
    *filter = AgeFilter();
    int status = Exit_Ok;
    Given upper, lower;
    if (!OneOf(command, args, {"end", "older-than", "before"}, &upper, err, &status) ||
        !OneOf(command, args, {"start", "newer-than", "after"}, &lower, err, &status)) {
        return status;
    }
    filter->permanentOnly = args.Has("permanent");
    if (filter->permanentOnly && (upper.option || lower.option)) {
        return Fail(err, command, Exit_Usage,
                    "--permanent takes the entries without a stamp: it goes with no bound");
    }
    // One clock reading for both bounds.
    int64_t now = ToolNow();
    // A side without an option keeps the 0 from the reset above, which means open. If the upper
    // bound parses and the lower fails, end is already set while bounded is still false, so use
    // the filter only after Exit_Ok.
    if ((upper.option && !BoundOf(command, upper, now, &filter->end, err, &status)) ||
        (lower.option && !BoundOf(command, lower, now, &filter->start, err, &status))) {
        return status;
    }
    // Taken from the options, not the values: --end 0 leaves end at 0 but still counts as a bound.
    filter->bounded = upper.option || lower.option;
    return Exit_Ok;
}
