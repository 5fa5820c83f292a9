/*
 * Takes slabs straight from mmap, first by a plain request and, when that lands off a slab
 * boundary, by trimming a double-sized mapping.
 */
#include "AlignedSlab.h"

#include <stddef.h>
#include <sys/mman.h>

void* MapAlignedSlab() {
    const int prot = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // New mappings usually lie just below the previous one, so after the
    // first aligned slab the plain request is aligned too.
    void* p = mmap(nullptr, kAlignedSlabBytes, prot, flags, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    if ((reinterpret_cast<uintptr_t>(p) & (kAlignedSlabBytes - 1)) == 0) {
        return p;
    }
    munmap(p, kAlignedSlabBytes);
    // Twice the size contains a whole aligned slab wherever the kernel places it.
    char* raw = static_cast<char*>(mmap(nullptr, 2 * kAlignedSlabBytes, prot, flags, -1, 0));
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    // Rounds up to a boundary: a raw address ending in 0x3000 gives a head of 0xd000 (52 KiB),
    // leaving 12 KiB to unmap behind the slab.
    uintptr_t start =
        (reinterpret_cast<uintptr_t>(raw) + kAlignedSlabBytes - 1) & ~(kAlignedSlabBytes - 1);
    size_t head = start - reinterpret_cast<uintptr_t>(raw);
    if (head > 0) {
        munmap(raw, head);
    }
    if (kAlignedSlabBytes - head > 0) {
        munmap(reinterpret_cast<char*>(start) + kAlignedSlabBytes, kAlignedSlabBytes - head);
    }
    return reinterpret_cast<void*>(start);
}

void UnmapAlignedSlab(void* slab) {
    munmap(slab, kAlignedSlabBytes);
}
