#ifndef COFRIN_FILEPATHS_H
#define COFRIN_FILEPATHS_H

#include "AString.h"

// What the snapshot writer and the file rescue share: building a path and
// making a change to a directory durable.

// a + b as a new string.
AString Concat(const char* a, const char* b);

// Makes a rename or a new file in the directory of `path` durable.
bool SyncParentDirectory(const char* path);

#endif
