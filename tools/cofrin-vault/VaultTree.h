#ifndef COFRIN_VAULT_TOOL_VAULTTREE_H
#define COFRIN_VAULT_TOOL_VAULTTREE_H

#include <string>
#include <vector>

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
