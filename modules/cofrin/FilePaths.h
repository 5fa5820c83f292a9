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

// Makes a rename or a new file in the directory of `path` durable.
bool SyncParentDirectory(const char* path);

#endif
