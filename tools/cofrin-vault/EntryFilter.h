#ifndef COFRIN_VAULT_TOOL_ENTRYFILTER_H
#define COFRIN_VAULT_TOOL_ENTRYFILTER_H

#include <optional>
#include <string>
#include <string_view>

#include "Args.h"

// Which entries a lookup (find, count, top) takes: every condition given
// must hold. --prefix, --contains and --glob test the key; --value-prefix,
// --value-contains and --value-glob the value. Bytes compare as they are; a
// glob is fnmatch(3)'s, without flags: * and ? match any bytes, / and a
// leading . included, [...] a set, \ quotes.
struct EntryFilter {
    std::optional<std::string> keyPrefix, keyContains, keyGlob;
    std::optional<std::string> valuePrefix, valueContains, valueGlob;

    bool Matches(std::string_view key, std::string_view value) const;
    // True when there is no condition.
    bool Empty() const;
};

// The options' help, for a command's --help.
extern const char kFilterHelp[];

// The filter the arguments give.
EntryFilter FilterFromArgs(const Args& args);

#endif
