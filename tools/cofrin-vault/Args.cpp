/*
 * Splits a command's arguments into positionals, flags and valued options in one left-to-right
 * pass, and reads stamps strictly. The caller's two sets decide which names are options; results
 * are added to Args, which is not cleared first.
 */
#include "Args.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

bool ParseArgs(const std::vector<std::string>& argv, const std::set<std::string>& flagNames,
               const std::set<std::string>& valuedNames, Args* args, std::string* error) {
    bool options = true;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string& a = argv[i];
        // Without a leading "--" an argument is positional, so "-" and "-5" need no escape.
        if (!options || a.size() < 3 || a.compare(0, 2, "--") != 0) {
            if (options && a == "--") {
                options = false;
                continue;
            }
            args->positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        std::string value;
        bool inlineValue = false;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        // A flag written with a value, as --list=1, is reported as unknown unless the name is also
        // a valued option.
        if (flagNames.count(name) && !inlineValue) {
            args->flags.insert(name);
        } else if (valuedNames.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= argv.size()) {
                    *error = "option --" + name + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            args->values[name] = value;
        } else {
            *error = "unknown option --" + name;
            return false;
        }
    }
    return true;
}

bool ParseStamp(const std::string& text, int32_t* stamp) {
    // The longest stamp without extra zeros, -2147483648, has 11 characters.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    // The test of *end refuses trailing text such as "30d", and also a lone "-", where strtoll
    // converts nothing and leaves end at the start.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    // strtoll skips leading blanks and takes "+"; a stamp is plain digits.
    char first = text[0];
    if (!(first == '-' || (first >= '0' && first <= '9'))) {
        return false;
    }
    *stamp = static_cast<int32_t>(v);
    return true;
}
