#ifndef COFRIN_CONTAINERS_ALLOCPOLICY_H
#define COFRIN_CONTAINERS_ALLOCPOLICY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// Where the containers get their bulk storage from, and what they do when
// there is none: the process cannot go on without its entries, so it says so
// on stderr and aborts rather than carry on with a half-built table.
class SystemAllocatorPolicy {
public:
    void* malloc_(size_t bytes) { return ::malloc(bytes); }
    // A block of zero bytes. A large one is fresh pages from the kernel,
    // which are zero already: nothing is written, and each page is only
    // taken (and cleared by the kernel) when it is first touched.
    void* calloc_(size_t count, size_t size) { return ::calloc(count, size); }
    // Keeps the block's contents; a large block grows by remapping its pages
    // rather than by copying them into a second block.
    void* realloc_(void* p, size_t bytes) { return ::realloc(p, bytes); }
    void free_(void* p) { ::free(p); }
    // Says that bytes [from, to) of `block` are not read again until they
    // are written: the pages wholly inside may go back to the kernel (the
    // block stays allocated, and reads them as zeros). Returns where the
    // part it took ends, from when it took none: what the caller passes as
    // the next `from`. It waits for kDiscardBytes at least, so that a call
    // to the kernel (some 15 us for 64 KiB) comes once in some thousands of
    // a table's moves.
    static const size_t kDiscardBytes = 64u << 10;
    size_t discard_(void* block, size_t from, size_t to) {
        if (to - from < kDiscardBytes) {
            return from;
        }
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t base = reinterpret_cast<uintptr_t>(block);
        const uintptr_t start = (base + from + page - 1) & ~(page - 1);
        const uintptr_t end = (base + to) & ~(page - 1);
        if (end <= start) {
            return from;
        }
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        return end - base;
    }
    [[noreturn]] static void reportOutOfMemory() {
        fputs("OUT OF MEMORY\n", stderr);
        abort();
    }

    // Growth of the registry's arrays: room for 8 at first, then twice the
    // room, in a block that cannot be had otherwise ends the process.
    void* allocateGrown(size_t* capacity, size_t elemSize) {
        size_t room = *capacity ? *capacity * 2 : 8;
        if (room < *capacity || room > SIZE_MAX / elemSize) {
            reportOutOfMemory();
        }
        void* fresh = malloc_(room * elemSize);
        if (!fresh) {
            reportOutOfMemory();
        }
        *capacity = room;
        return fresh;
    }
};

#endif
