/*
 * Turns the command line into the host's options and holds the set in force for the rest of the
 * program. Parsing fills a structure the caller passes in and leaves the global one alone; a
 * separate call puts the result in force. Until then readers see the defaults, with an empty base
 * directory and no modules.
 */
#include "Options.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "HostPaths.h"

const char kUsage[] =
    "usage: zarvo-host [options] SCRIPT...\n"
    "Plays the Zarvo host: loads modules, then runs each script's main() in order.\n"
    "SCRIPT is a .sma source (compiled with embryo_cc) or a compiled .amx.\n"
    "  --basedir DIR          resolve relative paths from BuildPathname against DIR\n"
    "                         (default: the current directory)\n"
    "  --datadir DIR          same as --localinfo zarvo_datadir=DIR; a missing DIR\n"
    "                         is created (relative to --basedir), as an install has it\n"
    "  --localinfo KEY=VALUE  answer GetLocalInfo(KEY) with VALUE (repeatable)\n"
    "  --module PATH          load this module instead of the default, in order\n"
    "                         (repeatable; a name without '/' is looked up beside\n"
    "                         zarvo-host; default: cofrin_i386.so)\n"
    "  --without NAME         the lookup answers null for host function NAME (repeatable)\n"
    "  --include DIR          search DIR for script includes first (repeatable)\n"
    "  --no-frames            offer modules no server frames (RegModuleFrameFunc and\n"
    "                         UnregModuleFrameFunc answer null)\n"
    "  --verbose              report the handshake and the registrations on stderr\n"
    "Exit code: 0 when every script ran, 1 when a script failed to compile, load\n"
    "or run, 2 on a usage error, 3 when a module could not be loaded or refused\n"
    "the handshake.\n";

namespace {

HostOptions g_Options;

std::string CurrentDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// A name without a slash is taken from beside the executable: "x.so" becomes the executable's
// directory plus "/x.so". Anything with a slash, such as "./x.so", is used as given.
std::string ModulePath(const std::string& arg) {
    if (arg.find('/') != std::string::npos) {
        return arg;
    }
    return ExecutableDir() + "/" + arg;
}

}  // namespace

bool ParseOptions(int argc, char** argv, HostOptions* options, bool* help, std::string* error) {
    *help = false;
    options->basedir = CurrentDir();
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool takesValue = arg == "--basedir" || arg == "--datadir" || arg == "--localinfo" ||
                          arg == "--module" || arg == "--without" || arg == "--include";
        // Checked once here, so that the branches below can take argv[++i] without a bounds check
        // of their own.
        if (takesValue && i + 1 >= argc) {
            *error = arg + " needs a value";
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            *help = true;
            // Stops at once: later arguments are not looked at, and no script is required.
            return true;
        } else if (arg == "--verbose" || arg == "-v") {
            options->verbose = true;
        } else if (arg == "--no-frames") {
            options->noFrames = true;
        } else if (arg == "--basedir") {
            options->basedir = argv[++i];
        } else if (arg == "--datadir") {
            // Shares its key with --localinfo, so whichever of the two comes last on the line
            // wins.
            options->localInfo["zarvo_datadir"] = argv[++i];
        } else if (arg == "--localinfo") {
            std::string kv = argv[++i];
            size_t eq = kv.find('=');
            // Splits at the first '=', so "a=b=c" sets a to "b=c" and "a=" sets an empty value. An
            // empty key is refused.
            if (eq == std::string::npos || eq == 0) {
                *error = "--localinfo wants KEY=VALUE, not " + kv;
                return false;
            }
            options->localInfo[kv.substr(0, eq)] = kv.substr(eq + 1);
        } else if (arg == "--module") {
            options->modules.push_back(ModulePath(argv[++i]));
        } else if (arg == "--without") {
            options->without.insert(argv[++i]);
        } else if (arg == "--include") {
            options->includeDirs.push_back(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // A lone "-" also lands here, as the option test above needs more than one character.
            options->scripts.push_back(arg);
        }
    }
    // The default stands in only when no --module was given; a single --module replaces it.
    if (options->modules.empty()) {
        options->modules.push_back(ModulePath("cofrin_i386.so"));
    }
    if (options->scripts.empty()) {
        *error = "no script given";
        return false;
    }
    return true;
}

const HostOptions& Options() {
    return g_Options;
}

void SetOptions(HostOptions options) {
    // Replaces the whole set, so pointers into the old strings, such as those handed out for local
    // info, must not be kept across this call.
    g_Options = std::move(options);
}
