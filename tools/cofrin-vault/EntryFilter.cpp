/*
 * Turns command-line options into a set of conditions and tests entries against them.
 * WithFilterOptions adds the option names to those that take a value, FilterFromArgs reads the
 * same names into the fields, and Matches applies them to one entry. A condition that is not given
 * is an empty optional and accepts everything, so a new one has to be added to the names, the
 * reading, Matches and Empty alike.
 */
#include "EntryFilter.h"

#include <fnmatch.h>

namespace {

bool Test(const std::optional<std::string>& prefix, const std::optional<std::string>& contains,
          const std::optional<std::string>& glob, std::string_view bytes) {
    // compare clips its range to the bytes there are, so a key shorter than the prefix is unequal:
    // "ab" fails the prefix "abc".
    if (prefix && bytes.compare(0, prefix->size(), *prefix) != 0) {
        return false;
    }
    if (contains && bytes.find(*contains) == std::string_view::npos) {
        return false;
    }
    // fnmatch wants a C string; a key or value never holds a NUL.
    return !glob || fnmatch(glob->c_str(), std::string(bytes).c_str(), 0) == 0;
}

std::optional<std::string> Option(const Args& args, const char* name) {
    const std::string* v = args.Value(name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

std::set<std::string> WithFilterOptions(std::set<std::string> valued) {
    valued.insert({"prefix", "contains", "glob", "value-prefix", "value-contains", "value-glob"});
    return WithAgeOptions(valued);
}

const char kFilterHelp[] =
    "Which entries (every condition given must hold; bytes compare as they are):\n"
    "  --prefix P          the key starts with P\n"
    "  --contains S        the key holds S\n"
    "  --glob G            the key matches the glob G (fnmatch: * and ? match any\n"
    "                      bytes, [...] a set, \\ quotes; quote G in the shell)\n"
    "  --value-prefix P, --value-contains S, --value-glob G\n"
    "                      the same for the value\n";

bool EntryFilter::Matches(std::string_view key, std::string_view value, int32_t stamp) const {
    // The value is tested only once the stamp and key have passed.
    return age.Selects(stamp) && Test(keyPrefix, keyContains, keyGlob, key) &&
           Test(valuePrefix, valueContains, valueGlob, value);
}

bool EntryFilter::Empty() const {
    return !keyPrefix && !keyContains && !keyGlob && !valuePrefix && !valueContains && !valueGlob &&
           age.Empty();
}

int FilterFromArgs(const char* command, const Args& args, EntryFilter* filter, std::ostream& err) {
    EntryFilter& f = *filter;
    // Clears conditions left from an earlier use. When the age options are malformed the key and
    // value conditions are already set, so the filter is meant for use only after Exit_Ok.
    f = EntryFilter();
    f.keyPrefix = Option(args, "prefix");
    f.keyContains = Option(args, "contains");
    f.keyGlob = Option(args, "glob");
    f.valuePrefix = Option(args, "value-prefix");
    f.valueContains = Option(args, "value-contains");
    f.valueGlob = Option(args, "value-glob");
    return AgeFilterFromArgs(command, args, &f.age, err);
}
