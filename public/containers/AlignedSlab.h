#ifndef COFRIN_CONTAINERS_ALIGNEDSLAB_H
#define COFRIN_CONTAINERS_ALIGNEDSLAB_H

#include <stdint.h>

// The unit both block pools (StringBlocks, KeyValueArena) take from the
// kernel: kAlignedSlabBytes of zeroed address space aligned to its own size,
// so that the slab of a block is the block's address with its low bits
// cleared, and a slab that empties goes back whole.
const uintptr_t kAlignedSlabBytes = 64 * 1024;

// A fresh slab, or null when the kernel has none.
void* MapAlignedSlab();
void UnmapAlignedSlab(void* slab);

template <typename Slab>
inline Slab* AlignedSlabOf(const void* block) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(kAlignedSlabBytes - 1));
}

// A block that would cross a cache line starts on the next line instead,
// in the sizes where that leaves at most an eighth of a line unused (8, 12,
// 16, 20, 28, 32, 56, 60 and 64 bytes): a look-up then reads one line for a
// block, not two. In the other sizes (24, 36 to 52 bytes) keeping to lines
// would cost a quarter of the memory or more, so their blocks lie back to
// back. Slabs are aligned, so a block's place in its slab decides.
const uint32_t kSlabLineBytes = 64;

inline bool BlocksKeepToLines(uint32_t blockBytes) {
    return blockBytes <= kSlabLineBytes && kSlabLineBytes % blockBytes <= kSlabLineBytes / 8;
}

// Where a block of `blockBytes` goes that would otherwise start at offset
// `at` of its slab.
inline uint32_t SlabBlockAt(uint32_t at, uint32_t blockBytes, bool keepsToLines) {
    if (keepsToLines && at % kSlabLineBytes + blockBytes > kSlabLineBytes) {
        at = (at + kSlabLineBytes - 1) & ~(kSlabLineBytes - 1);
    }
    return at;
}

#endif
