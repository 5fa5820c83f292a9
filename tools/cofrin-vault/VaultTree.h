#ifndef COFRIN_VAULT_TOOL_VAULTTREE_H
#define COFRIN_VAULT_TOOL_VAULTTREE_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

// Calls `each` with the path relative to `root` ("clans/red.vault") and the
// lstat of every entry that is not a directory, in the directory and all its
// subdirectories. Directories reached through a symbolic link are not
// entered, so a link back up the tree cannot loop. False with a message in
// `error` when a directory cannot be read.
bool WalkTree(const std::string& root,
              const std::function<void(const std::string& relative, const struct stat& st)>& each,
              std::string* error);

// The vault files under a server's data directory: every regular file whose
// name ends in ".vault", in the directory and all its subdirectories, as
// paths relative to it ("scores.vault", "clans/red.vault"), sorted.
// Directories reached through a symbolic link are not entered, so a link
// back up the tree cannot loop. False with a message in `error` when a
// directory cannot be read.
bool FindVaultFiles(const std::string& root, std::vector<std::string>* relative,
                    std::string* error);

// Creates `dir` and any missing parents with `mode` (an existing one is
// left as it is). False with errno set when one cannot be made.
bool MakeDirectories(const std::string& dir, unsigned mode);

#endif
