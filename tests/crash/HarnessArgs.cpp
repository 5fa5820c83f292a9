/*
 * Turns a harness's command line into settings and gives it an empty directory to run in. Parsing
 * looks each argument up in two tables, the shared options and the caller's, and calls the setter
 * of the match. PrepareWorkdir works on the filled-in HarnessArgs, so it comes after parsing.
 */
#include "HarnessArgs.h"

#include <stdio.h>
#include <stdlib.h>

#include "DiskState.h"

namespace crash {

bool ParseHarnessArgs(int argc, char** argv, const std::vector<HarnessOption>& own,
                      HarnessArgs* args) {
    const std::vector<HarnessOption> common = {
        {"--host", true, [args](const char* v) { args->host = v; }},
        {"--compiler", true, [args](const char* v) { args->compiler = v; }},
        {"--include", true, [args](const char* v) { args->includes.push_back(v); }},
        {"--shim", true, [args](const char* v) { args->shim = v; }},
        {"--workdir", true, [args](const char* v) { args->workdir = v; }},
        {"--seed", true,
         [args](const char* v) { args->seed = static_cast<unsigned>(strtoul(v, nullptr, 10)); }},
        {"--quiet", false, [args](const char*) { args->quiet = true; }},
    };
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const HarnessOption* found = nullptr;
        // Both tables are searched to the end, so an option in `own` with a shared name takes over
        // from the shared one.
        for (const std::vector<HarnessOption>* options : {&common, &own}) {
            for (const HarnessOption& o : *options) {
                if (a == o.name) {
                    found = &o;
                }
            }
        }
        if (!found || (found->valued && i + 1 >= argc)) {
            return false;
        }
        // For a valued option `++i` also steps over the value, which is therefore not looked up as
        // an option.
        found->set(found->valued ? argv[++i] : nullptr);
    }
    return true;
}

std::string PrepareWorkdir(const char* program, HarnessArgs* args) {
    // A bare command name, without a slash, stays as given, and so does a path that realpath()
    // cannot resolve.
    for (std::string* path : {&args->host, &args->compiler, &args->shim}) {
        char full[4096];
        if (!path->empty() && path->find('/') != std::string::npos &&
            realpath(path->c_str(), full)) {
            *path = full;
        }
    }
    RemoveTree(args->workdir);
    MakeDirs(args->workdir);
    char resolved[4096];
    if (!realpath(args->workdir.c_str(), resolved)) {
        fprintf(stderr, "%s: cannot use %s\n", program, args->workdir.c_str());
        return "";
    }
    return resolved;
}

}  // namespace crash
