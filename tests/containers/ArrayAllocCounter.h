#ifndef COFRIN_TESTS_CONTAINERS_ARRAYALLOCCOUNTER_H
#define COFRIN_TESTS_CONTAINERS_ARRAYALLOCCOUNTER_H

#include <stddef.h>

// AString takes its storage from StringBlocks, which serves short strings
// from its slabs and hands longer ones to the array allocation operators.
// The test binary replaces those operators to count their blocks too, so this
// is every string block currently held, wherever it came from. Tests compare
// the count before and after an operation to see storage taken or released.
size_t LiveStringBlocks();

#endif
