#ifndef ZARVO_HOST_OPTIONS_H
#define ZARVO_HOST_OPTIONS_H

#include <map>
#include <set>
#include <string>
#include <vector>

struct HostOptions {
    std::string basedir;                           // relative paths resolve against it
    std::map<std::string, std::string> localInfo;  // answers "GetLocalInfo"
    std::vector<std::string> modules;              // in load order
    std::set<std::string> without;                 // names the lookup answers null for
    std::vector<std::string> includeDirs;          // searched before the built-in ones
    std::vector<std::string> scripts;              // .sma or .amx, run in order
    bool verbose = false;
    bool noFrames = false;  // offer no server frames (HostFrames.h)
};

// Parses the command line; false, with the reason in *error, on a usage
// error. *help is set for --help.
bool ParseOptions(int argc, char** argv, HostOptions* options, bool* help, std::string* error);

extern const char kUsage[];

// The options in force; set once by main before any module is loaded.
const HostOptions& Options();
void SetOptions(HostOptions options);

#endif
