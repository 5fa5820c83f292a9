#ifndef COFRIN_TESTS_CRASH_HOSTRUN_H
#define COFRIN_TESTS_CRASH_HOSTRUN_H

// Runs zarvo-host as a child process, optionally killing it with SIGKILL a
// chosen time after its script printed "go".

#include <stdint.h>

#include <string>
#include <vector>

namespace crash {

struct HostCall {
    std::string host;               // path of zarvo-host
    std::vector<std::string> args;  // host options and scripts
    std::vector<std::string> env;   // extra KEY=VALUE settings
    std::string workdir;            // the child's current directory
    double killAfterGo = -1;        // seconds after "go"; < 0: never
    double timeout = 120;           // the child is killed after this long, and reported hung
};

struct HostResult {
    bool started = false;
    bool killedBySignal = false;  // ended by SIGKILL, whoever sent it
    bool killedByUs = false;      // ... and it was the harness
    bool hung = false;
    int signal = 0;     // the signal that ended it, or 0
    int exitCode = -1;  // when it exited
    std::string out, err;
    int32_t clockBefore = 0, clockAfter = 0;  // time(nullptr) around the run
    double secondsAfterGo = 0;                // from "go" to the end
};

HostResult RunHost(const HostCall& call);

// Compiles a Pawn script with embryo_cc into `amx`; on failure `errors`
// holds the compiler's output.
bool CompileScript(const std::string& compiler, const std::vector<std::string>& includeDirs,
                   const std::string& source, const std::string& amx, std::string* errors);

// The "p<n>" markers in a script's output: the largest n, 0 if none.
size_t OperationsDone(const std::string& out);

}  // namespace crash

#endif
