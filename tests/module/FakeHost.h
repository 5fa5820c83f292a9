#ifndef COFRIN_TESTS_MODULE_FAKEHOST_H
#define COFRIN_TESTS_MODULE_FAKEHOST_H

#include <set>
#include <string>
#include <vector>

#include "zarvomodule.h"

// A host for handshake tests: answers the names it offers, records every name
// asked for, and records what the module does through the functions a module
// calls at attach and on a script error. One is current at a time.
class FakeHost {
public:
    // Offers every host function except those in `missing`.
    explicit FakeHost(std::set<std::string> missing = {});
    ~FakeHost();

    static void* Lookup(const char* name);

    std::vector<std::string> requested;
    int addNativesCalls = 0;
    int registerFunctionCalls = 0;
    struct LoggedError {
        AMX* amx;
        int err;
        std::string fmt, tag, text;
    };
    std::vector<LoggedError> errors;
    struct LoggedLine {
        std::string fmt, tag, text;
    };
    std::vector<LoggedLine> lines;  // what the module wrote to the server's log
    std::string dataDir;            // what GetLocalInfo answers for zarvo_datadir
    // The frame functions registered and not unregistered, in order.
    std::vector<PFN_MODULE_FRAME_FUNC> frameFunctions;

private:
    std::set<std::string> missing_;
};

#endif
