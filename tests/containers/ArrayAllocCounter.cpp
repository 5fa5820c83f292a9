/*
 * Counts live blocks by replacing the global array operators and adding two allocators' own
 * counts.
 */
#include "ArrayAllocCounter.h"

#include <stdlib.h>

#include <new>

#include "KeyValueArena.h"
#include "StringBlocks.h"

namespace {
size_t g_LiveArrayBlocks = 0;
}

size_t LiveStringBlocks() {
    return g_LiveArrayBlocks + StringBlocks::LiveBlocks() + KeyValueArena::AllLiveBlocks();
}

void* operator new[](size_t bytes) {
    // malloc(0) may return null, which would look like a failure, so zero requests one byte.
    void* p = malloc(bytes ? bytes : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    g_LiveArrayBlocks++;
    return p;
}

void operator delete[](void* p) noexcept {
    if (p) {
        g_LiveArrayBlocks--;
        free(p);
    }
}

void operator delete[](void* p, size_t) noexcept {
    operator delete[](p);
}
