#ifndef COFRIN_CONTAINERS_KEYVALUEARENA_H
#define COFRIN_CONTAINERS_KEYVALUEARENA_H

#include <stddef.h>
#include <stdint.h>

#include "AlignedSlab.h"

// The key-value blocks (KeyValueBlock.h) of one map, in slabs of their own,
// so that a walk reads every entry's bytes in the order they lie in memory:
// one pass over the slabs, where a walk through the slots would wait for a
// cache miss at each entry.
//
// Blocks of up to kMaxSlabBlock bytes lie in slabs of one block size each
// (in 4-byte steps up to 64 bytes, 16-byte steps above), laid out as
// StringBlocks lays out its slabs, the line rule of AlignedSlab.h included:
//
//     [Slab header][block][block] ... [block][tail shorter than a block]
//                  ^ kFirstBlock
//
// Larger blocks are allocated one by one behind a header that links them to
// the arena. A walk must tell a live block from a free one without a list
// of either: every block's owner keeps kLiveMark set in its byte kMarkByte
// (KeyValueBlock's flags byte), and a release clears that byte and threads
// the block onto its slab's free list through its second word.
//
// Invariants, for each block size (class), beside StringBlocks' own:
//  - every slab of the arena is on its list of all slabs, full ones too;
//  - the blocks below a slab's `fresh` are live (marked) or free (byte
//    kMarkByte 0); from `fresh` on, none has been handed out.
//
// Contract: Release gets the size that take got for the same block. Out of
// memory ends the process, as in the other containers. Not thread-safe.
class KeyValueArena {
public:
    static const size_t kMaxSlabBlock = 1024;
    static const size_t kMarkByte = 1;
    static const uint8_t kLiveMark = 0x40;

    KeyValueArena();
    // Every block must have gone back before.
    ~KeyValueArena();
    KeyValueArena(const KeyValueArena&) = delete;
    KeyValueArena& operator=(const KeyValueArena&) = delete;

    char* take(size_t bytes);
    // Gives back a block that the arena `Of` it handed out.
    static void Release(char* block, size_t bytes);
    static KeyValueArena* Of(const char* block, size_t bytes);

    // Calls visit(const char* block) for every live block: the slabs in the
    // order the arena holds them, each from its first block to its last,
    // then the large blocks. `visit` must not take or release blocks.
    template <typename Visit>
    void forEachBlock(Visit&& visit) const;

    size_t liveBlocks() const { return live_; }
    // What the arena holds from the kernel and the allocator, in bytes.
    size_t bytesHeld() const { return bytesHeld_; }
    // Over every arena, for the memory benchmark and leak checks: the live
    // blocks, and the slabs' bytes (the large blocks come from the C
    // allocator, which counts them itself).
    static size_t AllLiveBlocks();
    static size_t AllSlabBytes();

private:
    struct Slab {
        KeyValueArena* arena;
        Slab* prev_;  // the list of slabs with room in this class
        Slab* next_;
        Slab* allPrev_;  // the list of all the arena's slabs
        Slab* allNext_;
        char* freeList_;
        uint32_t fresh;
        uint32_t live;
        uint32_t blockBytes;
        uint16_t sizeClass;
        bool listed;
        bool keepsToLines;
    };
    struct Large {
        KeyValueArena* arena;
        Large* prev_;
        Large* next_;
        uint32_t bytes;
    };
    static const uint32_t kFirstBlock = 64;
    static_assert(sizeof(Slab) <= kFirstBlock, "the header fits before the first block");
    static_assert(sizeof(Large) % 8 == 0, "a large block stays 8-byte aligned");
    static const size_t kClassCount = 16 + 1 + (kMaxSlabBlock - 64) / 16;

    static size_t ClassOf(size_t bytes);
    static uint32_t ClassBytes(size_t sizeClass);

    Slab* newSlab(size_t sizeClass);
    void freeSlab(Slab* s);
    void link(Slab* s);
    void unlink(Slab* s);
    char* takeLarge(size_t bytes);
    static void ReleaseLarge(char* block);

    Slab* lists_[kClassCount];
    Slab* slabs_;
    Large* large_;
    size_t live_;
    size_t bytesHeld_;
};

template <typename Visit>
void KeyValueArena::forEachBlock(Visit&& visit) const {
    for (const Slab* s = slabs_; s; s = s->allNext_) {
        const char* base = reinterpret_cast<const char*>(s);
        const uint32_t bytes = s->blockBytes;
        // Where no block is moved to a line's start (its size divides a
        // line, or the class does not keep to lines), the blocks lie at a
        // plain stride.
        if (!s->keepsToLines || kSlabLineBytes % bytes == 0) {
            for (const char* block = base + kFirstBlock; block < base + s->fresh; block += bytes) {
                if (static_cast<uint8_t>(block[kMarkByte]) & kLiveMark) {
                    visit(block);
                }
            }
            continue;
        }
        for (uint32_t at = kFirstBlock; at < s->fresh; at = SlabBlockAt(at + bytes, bytes, true)) {
            const char* block = base + at;
            if (static_cast<uint8_t>(block[kMarkByte]) & kLiveMark) {
                visit(block);
            }
        }
    }
    for (const Large* l = large_; l; l = l->next_) {
        visit(reinterpret_cast<const char*>(l + 1));
    }
}

#endif
