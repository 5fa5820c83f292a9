#ifndef COFRIN_VAULT_TOOL_ENTRYFILTER_H
#define COFRIN_VAULT_TOOL_ENTRYFILTER_H

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "AgeFilter.h"
#include "Args.h"

// Which entries a lookup (find, count, top) takes: every condition given
// must hold. --prefix, --contains and --glob test the key; --value-prefix,
// --value-contains and --value-glob the value; the age options the stamp
// (AgeFilter.h). Bytes compare as they are; a glob is fnmatch(3)'s, without
// flags: * and ? match any bytes, / and a leading . included, [...] a set,
// \ quotes.
struct EntryFilter {
    std::optional<std::string> keyPrefix, keyContains, keyGlob;
    std::optional<std::string> valuePrefix, valueContains, valueGlob;
    AgeFilter age;

    bool Matches(std::string_view key, std::string_view value, int32_t stamp) const;
    // True when there is no condition.
    bool Empty() const;
};

// A command's valued options with the filter's added (and WithAgeFlags for
// its flags), and their help, for a command's --help.
std::set<std::string> WithFilterOptions(std::set<std::string> valued);
extern const char kFilterHelp[];

// The filter the arguments give: Exit_Ok, or Exit_Usage after one line on
// `err` when an age option is malformed.
int FilterFromArgs(const char* command, const Args& args, EntryFilter* filter, std::ostream& err);

#endif
