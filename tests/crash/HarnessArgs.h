#ifndef COFRIN_TESTS_CRASH_HARNESSARGS_H
#define COFRIN_TESTS_CRASH_HARNESSARGS_H

// The command line that the crash harness and the fault driver share, and
// the work directory they both start from.

#include <functional>
#include <string>
#include <vector>

namespace crash {

struct HarnessArgs {
    std::string host, compiler, shim, workdir;
    std::vector<std::string> includes;  // --include, repeated
    unsigned seed = 1;
    bool quiet = false;
};

// An option of one harness's own: "--name VALUE", or a flag (`set` then gets
// null).
struct HarnessOption {
    const char* name;
    bool valued;
    std::function<void(const char* value)> set;
};

// Reads --host, --compiler, --include, --shim, --workdir, --seed and --quiet
// into `args`, and `own` through their setters. False on anything else, or
// an option missing its value.
bool ParseHarnessArgs(int argc, char** argv, const std::vector<HarnessOption>& own,
                      HarnessArgs* args);

// The host runs in the work directory, so the programs' paths are made
// absolute; then the work directory is emptied (made when missing). Returns
// its absolute path, or "" after saying on stderr, as `program`, why it
// cannot be used.
std::string PrepareWorkdir(const char* program, HarnessArgs* args);

}  // namespace crash

#endif
