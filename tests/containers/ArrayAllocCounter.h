#ifndef COFRIN_TESTS_CONTAINERS_ARRAYALLOCCOUNTER_H
#define COFRIN_TESTS_CONTAINERS_ARRAYALLOCCOUNTER_H

#include <stddef.h>

// The test binary replaces the array allocation operators, which is where
// AString takes its storage, to count the blocks currently held. Tests compare
// the count before and after an operation to see storage taken or released.
size_t LiveArrayBlocks();

#endif
