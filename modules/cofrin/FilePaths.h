#ifndef COFRIN_FILEPATHS_H
#define COFRIN_FILEPATHS_H

#include "AString.h"

// What the snapshot writer and the file rescue (and the tool's copies)
// share: building a path, copying a file's bytes, and making a change to a
// directory durable.

// a + b as a new string.
AString Concat(const char* a, const char* b);

// Copies everything from the descriptor `in`, from where it stands, to
// `out`; false when a read or a write fails. Neither is synced or closed.
bool CopyBytes(int in, int out);

// The directory `path` lies in: "." for a bare name, "/" for one in the root.
AString ParentDirectory(const char* path);

// Makes a rename or a new file in the directory `directory` durable.
bool SyncDirectory(const char* directory);
// Makes a rename or a new file in the directory of `path` durable.
bool SyncParentDirectory(const char* path);

// Makes the directory `path` and each of its missing parents, mode 0755 (less
// the umask); true when it is a directory afterwards, also when someone else
// made a part meanwhile. On failure *failed (when not null) names the
// directory that could not be made, and errno says why.
bool MakeDirectories(const char* path, AString* failed = nullptr);

#endif
