#ifndef COFRIN_QUERYNATIVES_H
#define COFRIN_QUERYNATIVES_H

#include <stddef.h>

#include "zarvomodule.h"

// The natives beside the nine (cofrin.inc): count, cursors, remove by prefix,
// stamped and numeric writes, and reads with defaults: kQueryNativeCount of
// them and a null entry.
const size_t kQueryNativeCount = 13;
extern const AMX_NATIVE_INFO Query_natives[kQueryNativeCount + 1];

#endif
