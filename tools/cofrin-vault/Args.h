#ifndef COFRIN_VAULT_TOOL_ARGS_H
#define COFRIN_VAULT_TOOL_ARGS_H

#include <map>
#include <set>
#include <string>
#include <vector>

// A command's arguments: positional ones in order, and options. An option is
// "--name" (a flag) or "--name VALUE" / "--name=VALUE" (valued, as the
// command declares); "--" ends the options, so a key may start with "-".
// A valued option takes the next argument whatever it looks like, so
// "--stamp -5" works.
struct Args {
    std::vector<std::string> positional;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;

    bool Has(const std::string& name) const { return flags.count(name) || values.count(name); }
    const std::string* Value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Parses `argv` against the options a command knows. False with a message
// in `error` on an unknown option or a valued option without its value.
bool ParseArgs(const std::vector<std::string>& argv, const std::set<std::string>& flagNames,
               const std::set<std::string>& valuedNames, Args* args, std::string* error);

// A whole decimal number in the stamp's range (32-bit signed).
bool ParseStamp(const std::string& text, int32_t* stamp);

#endif
