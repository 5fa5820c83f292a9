#include "StringBlocks.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "AlignedSlab.h"
#include "AllocPolicy.h"
#include "LinkedList.h"

// Under AddressSanitizer every block is followed by a poisoned red zone, and
// the blocks that are not handed out are poisoned too, so that a string that
// overruns its block, or one used after its release, is still caught although
// a slab is one mapping that the sanitizer does not know as heap.
#ifdef COFRIN_STRINGBLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace StringBlocks {

namespace {

// A slab is kSlabBytes of address space aligned to kSlabBytes and mapped
// straight from the kernel: the slab of a block is the block's address with
// its low bits cleared, and a slab that empties goes back whole.
//
//     [Slab header][pad][block][block] ... [block][tail shorter than a block]
//                       ^ kFirstBlock
//
// The blocks below `fresh` have been handed out at least once; the free ones
// among them form a list through their first word. The blocks from `fresh`
// on have never been handed out, and `fresh` is where the next of them goes
// (already moved to a line's start where the rule below asks for it), so a
// take reads it and works out the one after, once.
//
// Blocks keep to cache lines where AlignedSlab.h's rule asks for it.
//
// Invariants, for each block size (class):
//  - `live` counts the slab's blocks that are handed out and not returned.
//  - A slab is on its class's list (`listed`) exactly when it has a free or
//    a fresh block; Take serves the list's first slab.
//  - A slab without a live block is unmapped, unless it is the only slab on
//    its class's list.
const uintptr_t kSlabBytes = kAlignedSlabBytes;
const uint32_t kFirstBlock = 32;
const size_t kMinBlock = 8;  // room for the free list's link
#ifdef COFRIN_STRINGBLOCKS_ASAN
// The sanitizer tracks 8-byte granules: blocks start on one and are
// followed by a whole one.
const size_t kBlockStep = 8;
const size_t kRedZone = 8;
#else
const size_t kBlockStep = 4;
const size_t kRedZone = 0;
#endif
const size_t kClassCount = (kMaxPooledBlock + kRedZone) / 4 + 1;

struct Slab {
    Slab* prev_;
    Slab* next_;
    char* freeList_;
    uint32_t fresh;
    uint32_t live;
    uint32_t blockBytes;
    bool listed;
    bool keepsToLines;  // BlocksKeepToLines(blockBytes), worked out once
};
static_assert(sizeof(Slab) <= kFirstBlock, "the header fits before the first block");

// Zero-initialised, so usable before any constructor runs and from any
// other static's constructor or destructor.
Slab* g_Lists[kClassCount];
size_t g_LiveBlocks;
size_t g_Slabs;

// Where a fresh block goes that would otherwise start at `at`.
uint32_t FreshBlockAt(uint32_t at, const Slab* s) {
    return SlabBlockAt(at, s->blockBytes, s->keepsToLines);
}

size_t BlockBytesFor(size_t bytes) {
    size_t rounded = (bytes + kBlockStep - 1) & ~(kBlockStep - 1);
    return (rounded < kMinBlock ? kMinBlock : rounded) + kRedZone;
}

Slab* SlabOf(char* block) {
    return AlignedSlabOf<Slab>(block);
}

// The rare steps (a slab that fills or empties, one that is mapped or goes
// back on its list) stay out of line, so that a take or a release that
// needs none saves and restores fewer registers.
__attribute__((noinline)) void Link(Slab* s) {
    ListPushFront(g_Lists[s->blockBytes / 4], s);
    s->listed = true;
}

__attribute__((noinline)) void Unlink(Slab* s) {
    ListRemove(g_Lists[s->blockBytes / 4], s);
    s->listed = false;
}

__attribute__((noinline)) Slab* NewSlab(size_t blockBytes) {
    Slab* s = static_cast<Slab*>(MapAlignedSlab());
    if (!s) {
        SystemAllocatorPolicy::reportOutOfMemory();
    }
    s->freeList_ = nullptr;
    s->live = 0;
    s->blockBytes = static_cast<uint32_t>(blockBytes);
    s->keepsToLines = BlocksKeepToLines(s->blockBytes);
    s->fresh = FreshBlockAt(kFirstBlock, s);
    POISON(reinterpret_cast<char*>(s) + kFirstBlock, kSlabBytes - kFirstBlock);
    g_Slabs++;
    Link(s);
    return s;
}

__attribute__((noinline)) void FreeSlab(Slab* s) {
    Unlink(s);
    // The sanitizer's shadow outlives the mapping; whatever is mapped here
    // next must not inherit the poison.
    UNPOISON(reinterpret_cast<char*>(s), kSlabBytes);
    UnmapAlignedSlab(s);
    g_Slabs--;
}

bool HasNoFreshBlock(const Slab* s) {
    return s->fresh + s->blockBytes > kSlabBytes;
}

}  // namespace

char* Take(size_t bytes) {
    if (bytes > kMaxPooledBlock) {
        return new char[bytes];
    }
    size_t blockBytes = BlockBytesFor(bytes);
    Slab* s = g_Lists[blockBytes / 4];
    if (!s) {
        s = NewSlab(blockBytes);
    }
    char* block = s->freeList_;
    if (block) {
        UNPOISON(block, sizeof(char*));
        memcpy(&s->freeList_, block, sizeof(char*));
    } else {
        block = reinterpret_cast<char*>(s) + s->fresh;
        s->fresh = FreshBlockAt(s->fresh + static_cast<uint32_t>(blockBytes), s);
    }
    s->live++;
    g_LiveBlocks++;
    if (!s->freeList_ && HasNoFreshBlock(s)) {
        Unlink(s);
    }
    UNPOISON(block, bytes);
    return block;
}

void Release(char* block, size_t bytes) {
    if (!block) {
        return;
    }
    if (bytes > kMaxPooledBlock) {
        delete[] block;
        return;
    }
    Slab* s = SlabOf(block);
    POISON(block, BlockBytesFor(bytes));
    UNPOISON(block, sizeof(char*));
    memcpy(block, &s->freeList_, sizeof(char*));
    POISON(block, sizeof(char*));
    s->freeList_ = block;
    s->live--;
    g_LiveBlocks--;
    if (!s->listed) {
        Link(s);
    }
    if (s->live == 0 && (s->prev_ || s->next_)) {
        FreeSlab(s);
    }
}

void ReleaseEmptySlabs() {
    for (size_t c = 0; c < kClassCount; c++) {
        for (Slab* s = g_Lists[c]; s;) {
            Slab* next = s->next_;
            if (s->live == 0) {
                FreeSlab(s);
            }
            s = next;
        }
    }
}

size_t LiveBlocks() {
    return g_LiveBlocks;
}

size_t SlabCount() {
    return g_Slabs;
}

size_t SlabBytes() {
    return g_Slabs * kSlabBytes;
}

}  // namespace StringBlocks
