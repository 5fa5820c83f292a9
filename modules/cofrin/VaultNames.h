#ifndef COFRIN_VAULTNAMES_H
#define COFRIN_VAULTNAMES_H

#include <stddef.h>

#include "AString.h"

// The boundary between a script's vault name and the file system: the only
// place a name from a script becomes a path.

// A vault name must name one file inside the vault directory, and only one
// way: a ".." component would reach outside it, and "." or an empty
// component (a leading, trailing or doubled slash, or the empty name) would
// let two names reach one file, whose two vault objects would then
// overwrite each other's journal and saves. No component may end as the
// files beside a vault do (".vault", ".journal", ".tmp", ".lock", or
// ".bad-<digits>" with an optional "-<digits>", a file kept aside): the
// name "victim.journal/x" would make a directory where the vault "victim"
// keeps its journal, and "victim.vault.tmp/x" one where its saves go. A
// plain slash into a subdirectory is fine.
bool NameIsUsable(const char* name);

// Writes "<directory>/<name>.vault" to `path`, a buffer of `size` bytes.
// False when the name may not be used or the path does not fit with its
// terminator (a cut path could name another vault's file); `path` is then
// not a vault path.
bool VaultPathFor(const char* directory, const char* name, char* path, size_t size);

// Creates the vault directory, with its missing parents, and the directories
// that a name with slashes asks for under it ("maps/de_dust2" ->
// <directory>/maps), each missing one with mode 0755; `path` is what
// VaultPathFor made of `name`. A name that may be used keeps every one of
// them inside the vault directory. False when one cannot be made: *failed
// (when not null) names it, and errno says why.
bool MakeNameDirectories(const char* path, const char* name, AString* failed = nullptr);

#endif
