#ifndef ZARVO_HOST_HOSTPATHS_H
#define ZARVO_HOST_HOSTPATHS_H

#include <string>
#include <vector>

// Where the host finds its parts. The host is a development tool that lives
// in the build tree, so the source tree's include directories are built in.

// The directory holding the running executable.
std::string ExecutableDir();

// The Pawn compiler: the one found at configure time, or embryo_cc from PATH.
std::string EmbryoCompiler();

// The module's script includes (scripting/include) and the host's own
// (host/include, with zarvo_host.inc).
std::vector<std::string> BuiltInIncludeDirs();

// Creates the directory `path` and the missing ones above it, as mkdir -p
// does. True when it exists as a directory afterwards; `created` tells
// whether it had to be made.
bool MakeDirectories(const std::string& path, bool* created);

#endif
